/*
 * Turns a form-encoded request body into a map of decoded names and values, or refuses the whole
 * body at the first error. parse cuts the raw bytes at '&' and '=' and only then has each part
 * decoded, so an escaped separator stays data. Refusals carry two texts, one for the caller and
 * one for the log, and the log text never repeats a value.
 */
#include "relay/form_body.h"

#include <QStringDecoder>

namespace form_body {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects bytes first and reads them as UTF-8 at the end, because one character may span several
// escapes: %ED%95%9C is a single Hangul syllable. Both text pointers must be valid.
std::optional<QString> decode(const QByteArray& part, QString* error, QString* log_reason) {
  QByteArray bytes;
  bytes.reserve(part.size());
  for (qsizetype i = 0; i < part.size(); ++i) {
    const char c = part.at(i);
    if (c == '+') {
      bytes.append(' ');
    } else if (c == '%') {
      // Both digits must lie inside the part: "%4" has size 2, 0 + 2 < 2 fails, and the escape is
      // refused without reading past the end.
      const int hi = i + 2 < part.size() ? hex_digit(part.at(i + 1)) : -1;
      const int lo = i + 2 < part.size() ? hex_digit(part.at(i + 2)) : -1;
      if (hi < 0 || lo < 0) {
        *error = QStringLiteral("요청 본문의 % 인코딩이 올바르지 않습니다.");
        *log_reason = QStringLiteral("body: broken percent escape");
        return std::nullopt;
      }
      // %2B gives 2 * 16 + 11 = 43, a real '+', which is not turned into a blank.
      bytes.append(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.append(c);
    }
  }
  // Stateless makes a sequence cut off at the end an error. The conversion happens on assignment
  // to the QString, so hasError() must come after it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) {
    *error = QStringLiteral("요청 본문이 올바른 UTF-8이 아닙니다.");
    *log_reason = QStringLiteral("body: not UTF-8");
    return std::nullopt;
  }
  return text;
}

// A field name as the relay's own names are spelled; anything else is not
// repeated in the log.
QString loggable_name(const QString& name) {
  if (name.isEmpty() || name.size() > 40) {
    return QStringLiteral("(other)");
  }
  for (const QChar c : name) {
    // Spelled out as ASCII ranges, since QChar's own letter test would also admit other scripts,
    // such as Hangul.
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) {
      return QStringLiteral("(other)");
    }
  }
  return name;
}

}  // namespace

std::optional<FormFields> parse(const QByteArray& body, QString* error, QString* log_reason) {
  QString unused;
  if (log_reason == nullptr) {
    log_reason = &unused;
  }
  FormFields out;
  for (const QByteArray& piece : body.split('&')) {
    if (piece.isEmpty()) {
      continue;
    }
    // Only the first '=' separates: "a=b=c" is name "a" with value "b=c". Without any '=' the
    // piece is a name with an empty value.
    const qsizetype eq = piece.indexOf('=');
    const auto name = decode(eq < 0 ? piece : piece.left(eq), error, log_reason);
    if (!name) {
      return std::nullopt;
    }
    const auto value = decode(eq < 0 ? QByteArray() : piece.mid(eq + 1), error, log_reason);
    if (!value) {
      return std::nullopt;
    }
    // Compares decoded names, so "a" and "%61" count as the same field.
    if (out.contains(*name)) {
      *error = QStringLiteral("같은 항목이 두 번 왔습니다: %1").arg(*name);
      *log_reason = QStringLiteral("%1: sent twice").arg(loggable_name(*name));
      return std::nullopt;
    }
    out.insert(*name, *value);
  }
  return out;
}

}  // namespace form_body
