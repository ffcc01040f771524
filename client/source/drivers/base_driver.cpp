/*
 * Reads the common fields of an instrument entry from its JSON object on each call and caches
 * nothing.
 */
#include "drivers/base_driver.h"

#include <QJsonValue>

QString InstrumentEntry::instrument_id() const {
  return json.value(QStringLiteral("instrument_id")).toString();
}

QString InstrumentEntry::name() const { return json.value(QStringLiteral("name")).toString(); }

std::optional<QString> InstrumentEntry::driver() const {
  const QJsonValue v = json.value(QStringLiteral("driver"));
  // Only a missing key gives nullopt. A value that is not a text, such as null, gives an empty
  // string, which driver_key() does not replace.
  if (v.isUndefined()) {
    return std::nullopt;
  }
  return v.toString();
}

QString InstrumentEntry::driver_key() const {
  return driver().value_or(QStringLiteral("manual_driver"));
}
