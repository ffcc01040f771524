#pragma once

#include "drivers/base_driver.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>

// The instrument registry: reads instruments.json afresh on every call and
// creates drivers by their key. It keeps nothing between calls.
namespace driver_manager {

using DriverFactory = std::function<std::shared_ptr<BaseDriver>(const InstrumentEntry&)>;

// Driver key -> how to create its driver. A driver is added by one entry here.
extern const std::map<QString, DriverFactory> DRIVER_MAP;
// Driver key -> "passive" or "active". A key missing here counts as "passive".
extern const std::map<QString, QString> DRIVER_COLLECT_MODE;

// The list used when instruments.json cannot be read: manual input only.
QList<InstrumentEntry> builtin_instruments();

// The instruments of app_paths::instruments_json_path(), in file order.
QList<InstrumentEntry> load_instruments();
// The same from a given file (the console tools take one on their command line).
QList<InstrumentEntry> load_instruments(const QString& path);

// A new, unconnected driver for the instrument, or null for manual input and
// for a driver key this program does not know. Throws SpcError when no entry
// has that identifier, or when the entry's settings cannot be used.
std::shared_ptr<BaseDriver> get_driver(const QString& instrument_id);

// True when no entry has the identifier, or its `driver` is "manual_driver".
// An entry without `driver` is not manual here.
bool is_manual(const QString& instrument_id);

// "passive" or "active"; "passive" for an unknown identifier or key.
QString get_collect_mode(const QString& instrument_id);

}  // namespace driver_manager
