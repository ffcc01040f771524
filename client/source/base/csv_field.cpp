#include "base/csv_field.h"

namespace csv {
namespace {

// What a spreadsheet takes for the start of a formula.
bool starts_formula(QChar c) {
  return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
         c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// Whether text() puts a ' in front: a formula start, or a ' before text
// that would itself get one (so that the ' of the original survives
// unprefixed()).
bool needs_prefix(QStringView s) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i) == QLatin1Char('\'')) {
    ++i;
  }
  return i < s.size() && starts_formula(s.at(i));
}

}  // namespace

QString field(const QString& text) {
  if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
      text.contains(QLatin1Char('\r'))) {
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
  }
  return text;
}

QString text(const QString& text) { return field(needs_prefix(text) ? QLatin1Char('\'') + text : text); }

QString unprefixed(const QString& cell) {
  if (cell.startsWith(QLatin1Char('\'')) && needs_prefix(QStringView(cell).mid(1))) {
    return cell.mid(1);
  }
  return cell;
}

}  // namespace csv
