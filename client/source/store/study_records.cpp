/*
 * Accepts only text that matches one fixed decimal form, then converts it and keeps the value only
 * if it is finite.
 */
#include "store/study_records.h"

#include <QRegularExpression>

#include <cmath>

namespace study_records {

std::optional<double> parse_decimal(const QString& text) {
  static const QRegularExpression number(
      QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  const QString t = text.trimmed();
  if (!number.match(t).hasMatch()) {
    return std::nullopt;
  }
  bool ok = false;
  const double d = t.toDouble(&ok);
  // 1e999 matches the pattern but exceeds a double, so it ends here as nullopt.
  if (!ok || !std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

}  // namespace study_records
