/*
 * Makes text fit one CSV field: a"b becomes "a""b", while text without special characters passes
 * through unchanged.
 */
#include "base/csv_field.h"

namespace csv {

QString field(const QString& text) {
  if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
      text.contains(QLatin1Char('\r'))) {
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
  }
  return text;
}

}  // namespace csv
