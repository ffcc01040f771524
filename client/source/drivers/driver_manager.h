#pragma once

#include "drivers/base_driver.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The instrument registry: reads instruments.json afresh on every call and
// creates drivers by their key. It keeps nothing between calls. It is built
// with the drivers it names (client/source/drivers/driver_manager.cpp).
namespace driver_manager {

using DriverFactory = std::function<std::shared_ptr<BaseDriver>(const InstrumentEntry&)>;

// Everything the program knows of one driver key.
struct DriverRow {
  QString key;
  DriverFactory factory;  // null for manual input: no driver is created
  QString collect_mode;   // "passive" (the instrument sends) or "active" (read on demand)
  bool auto_supported;    // AUTO may be chosen with it
};

// One row per driver key. A driver is added by one row here; the tables
// below are derived from these rows.
const std::vector<DriverRow>& driver_rows();

// Driver key -> how to create its driver (the rows with a factory).
extern const std::map<QString, DriverFactory> DRIVER_MAP;
// Driver key -> "passive" or "active". A key missing here counts as "passive".
extern const std::map<QString, QString> DRIVER_COLLECT_MODE;
// Driver keys with which AUTO may be chosen, in row order.
QStringList auto_supported_keys();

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
