#include "base/csv_field.h"

#include "base/spc_error.h"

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

QString utf8_text(const QByteArray& file) {
  QByteArray bytes = file;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    bytes.remove(0, 3);
  }
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() != bytes) {
    throw SpcError(QStringLiteral("파일이 UTF-8이 아닙니다."));
  }
  return text;
}

// The records of an RFC 4180 text, each with the line it starts on.
QList<Row> records(const QString& text) {
  QList<Row> rows;
  Row row{1, {}};
  QString field;
  bool quoted = false;
  bool any = false;  // the record has started
  int line = 1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (quoted) {
      if (c == QLatin1Char('"')) {
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
          field += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == QLatin1Char('\n')) {
          ++line;
        }
        field += c;
      }
      continue;
    }
    if (c == QLatin1Char('"') && field.isEmpty()) {
      quoted = true;
      any = true;
    } else if (c == QLatin1Char(',')) {
      row.fields << field;
      field.clear();
      any = true;
    } else if (c == QLatin1Char('\r')) {
      continue;
    } else if (c == QLatin1Char('\n')) {
      if (any || !field.isEmpty()) {
        row.fields << field;
        rows << row;
      }
      field.clear();
      any = false;
      row = Row{++line, {}};
    } else {
      field += c;
      any = true;
    }
  }
  if (quoted) {
    throw SpcError(QStringLiteral("%1행: 따옴표가 닫히지 않았습니다.").arg(row.line));
  }
  if (any || !field.isEmpty()) {
    row.fields << field;
    rows << row;
  }
  return rows;
}

}  // namespace csv
