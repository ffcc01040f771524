/*
 * Converts single values of a JSON settings block to int, double or text. Each reader looks the
 * key up, returns the fallback when it is missing and otherwise decides by the JSON type. The
 * number readers reject what they cannot convert through fail(), which puts block, key and value
 * into the error, while to_text() falls back instead of throwing.
 */
#include "drivers/config_value.h"

#include "base/spc_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <limits>

namespace config_value {
namespace {

QString shown(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::String:
      return QStringLiteral("'%1'").arg(v.toString());
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
      return v.toVariant().toString();
  }
}

[[noreturn]] void fail(const QString& where, const QString& key, const QJsonValue& v, const QString& kind) {
  throw SpcError(QStringLiteral("%1.%2 값 %3 을(를) %4(으)로 변환할 수 없습니다.")
                     .arg(where, key, shown(v), kind));
}

// The C locale makes the point the decimal sign whatever the system language is. With group
// separators rejected, "1,500" is an error and not 1500.
QLocale number_locale() {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  return c;
}

}  // namespace

int to_int(const QJsonObject& block, const QString& key, int fallback, const QString& where) {
  const QJsonValue v = block.value(key);
  const QString kind = QStringLiteral("정수");
  switch (v.type()) {
    case QJsonValue::Undefined:
      return fallback;
    case QJsonValue::Bool:
      return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
      // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The range check must
      // come before the cast, because casting an out-of-range double to int is undefined.
      const double d = std::trunc(v.toDouble());
      if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
        fail(where, key, v, kind);
      }
      return static_cast<int>(d);
    }
    case QJsonValue::String: {
      bool ok = false;
      // Texts are stricter than numbers: " 3 " gives 3, but "3.0" fails although the JSON number
      // 3.0 is accepted.
      const int n = v.toString().trimmed().toInt(&ok, 10);
      if (!ok) {
        fail(where, key, v, kind);
      }
      return n;
    }
    default:
      fail(where, key, v, kind);
  }
}

double to_double(const QJsonObject& block, const QString& key, double fallback, const QString& where) {
  const QJsonValue v = block.value(key);
  const QString kind = QStringLiteral("실수");
  switch (v.type()) {
    case QJsonValue::Undefined:
      return fallback;
    case QJsonValue::Bool:
      return v.toBool() ? 1.0 : 0.0;
    case QJsonValue::Double:
      return v.toDouble();
    case QJsonValue::String: {
      bool ok = false;
      const double d = number_locale().toDouble(v.toString().trimmed(), &ok);
      // Texts such as "inf" and "nan" can convert successfully, so finiteness is checked
      // separately.
      if (!ok || !std::isfinite(d)) {
        fail(where, key, v, kind);
      }
      return d;
    }
    default:
      fail(where, key, v, kind);
  }
}

QString to_text(const QJsonObject& block, const QString& key, const QString& fallback) {
  const QJsonValue v = block.value(key);
  if (v.isUndefined()) {
    return fallback;
  }
  if (v.isString()) {
    return v.toString();
  }
  // A number is accepted as text, so 5 gives "5". Null, booleans, arrays and objects take the
  // fallback without an error.
  if (v.isDouble()) {
    return v.toVariant().toString();
  }
  return fallback;
}

}  // namespace config_value
