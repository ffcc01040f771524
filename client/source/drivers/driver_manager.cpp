/*
 * Connects the driver key of an instrument entry to a factory and a collect mode, and reads the
 * instrument list from a JSON file. One table of rows feeds the factory map, the mode map and the
 * list of AUTO keys, so they cannot disagree. Lookups by identifier go through find_entry(), which
 * loads the file again each time: an edit shows at the next call, while drivers already created
 * keep the entry they were built with.
 */
#include "drivers/driver_manager.h"

#include "base/app_paths.h"
#include "base/spc_error.h"
#include "drivers/cpu_fan_rpm_driver.h"
#include "drivers/network_jitter_measurer.h"
#include "drivers/serial_ascii_driver.h"
#include "drivers/serial_gpib_driver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

namespace driver_manager {

namespace {

// Builds the driver from the entry alone, so further constructor parameters need defaults, as the
// platform of CpuFanRpmDriver has. Exceptions from the constructor pass through to the caller of
// get_driver().
template <class Driver>
DriverFactory make() {
  return [](const InstrumentEntry& e) -> std::shared_ptr<BaseDriver> { return std::make_shared<Driver>(e); };
}

}  // namespace

const std::vector<DriverRow>& driver_rows() {
  // A function-local static is built on first use, so the rows are ready when the global maps
  // below are filled during static initialisation.
  static const std::vector<DriverRow> rows = {
      // key                              factory                          collect mode                 AUTO
      {QStringLiteral("serial_ascii"), make<SerialAsciiDriver>(), QStringLiteral("passive"), true},
      {QStringLiteral("serial_gpib"), make<SerialGpibDriver>(), QStringLiteral("passive"), true},
      {QStringLiteral("network_jitter"), make<NetworkJitterMeasurer>(), QStringLiteral("active"), true},
      {QStringLiteral("cpu_fan_rpm"), make<CpuFanRpmDriver>(), QStringLiteral("active"), true},
      {QStringLiteral("manual_driver"), nullptr, QStringLiteral("passive"), false},
  };
  return rows;
}

namespace {

std::map<QString, DriverFactory> factories() {
  std::map<QString, DriverFactory> out;
  for (const DriverRow& row : driver_rows()) {
    // The row without a factory stays out of the map, which is how get_driver() comes to return
    // null for manual input.
    if (row.factory) {
      out.emplace(row.key, row.factory);
    }
  }
  return out;
}

std::map<QString, QString> collect_modes() {
  std::map<QString, QString> out;
  for (const DriverRow& row : driver_rows()) {
    out.emplace(row.key, row.collect_mode);
  }
  return out;
}

}  // namespace

// Filled during static initialisation. Global objects in other source files must not rely on these
// maps in their own initialisers, as the order between files is not fixed.
const std::map<QString, DriverFactory> DRIVER_MAP = factories();
const std::map<QString, QString> DRIVER_COLLECT_MODE = collect_modes();

QStringList auto_supported_keys() {
  QStringList keys;
  for (const DriverRow& row : driver_rows()) {
    if (row.auto_supported) {
      keys << row.key;
    }
  }
  return keys;
}

QList<InstrumentEntry> builtin_instruments() {
  InstrumentEntry manual;
  manual.json.insert(QStringLiteral("instrument_id"), QStringLiteral("INST_MANUAL"));
  manual.json.insert(QStringLiteral("name"), QStringLiteral("수동입력 (계측장비 없음)"));
  manual.json.insert(QStringLiteral("driver"), QStringLiteral("manual_driver"));
  return {manual};
}

QList<InstrumentEntry> load_instruments(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return builtin_instruments();
  }
  QByteArray bytes = file.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    bytes.remove(0, 3);  // a byte-order mark that Windows editors like to add
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  // Broken JSON or a root that is not an object is treated like an unreadable file and gives the
  // manual entry.
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    return builtin_instruments();
  }
  QList<InstrumentEntry> out;
  // A missing or non-array "instruments" becomes an empty array, so the result is then an empty
  // list and not the built-in one.
  const QJsonArray items = doc.object().value(QStringLiteral("instruments")).toArray();
  for (const QJsonValue& item : items) {
    // An entry is found by its identifier; one without a textual
    // instrument_id could never be selected, so it is left out.
    if (!item.isObject() || !item.toObject().value(QStringLiteral("instrument_id")).isString()) {
      continue;
    }
    out.append(InstrumentEntry{item.toObject()});
  }
  return out;
}

QList<InstrumentEntry> load_instruments() { return load_instruments(app_paths::instruments_json_path()); }

namespace {

std::optional<InstrumentEntry> find_entry(const QString& instrument_id) {
  for (const InstrumentEntry& e : load_instruments()) {
    // The first match in file order wins, so a later entry with the same identifier is not reached
    // by these lookups.
    if (e.instrument_id() == instrument_id) {
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<BaseDriver> get_driver(const QString& instrument_id) {
  const std::optional<InstrumentEntry> entry = find_entry(instrument_id);
  if (!entry) {
    throw SpcError(QStringLiteral("instrument_id '%1' 를 찾을 수 없습니다.").arg(instrument_id));
  }
  const auto it = DRIVER_MAP.find(entry->driver_key());
  if (it == DRIVER_MAP.end()) {
    return nullptr;  // manual input, or a driver this program does not have
  }
  return it->second(*entry);
}

bool is_manual(const QString& instrument_id) {
  const std::optional<InstrumentEntry> entry = find_entry(instrument_id);
  if (!entry) {
    return true;
  }
  // Compares the optional itself: an absent driver equals no text and gives false, whereas
  // driver_key(), used by get_driver(), turns it into "manual_driver".
  return entry->driver() == QStringLiteral("manual_driver");
}

QString get_collect_mode(const QString& instrument_id) {
  const std::optional<InstrumentEntry> entry = find_entry(instrument_id);
  if (!entry) {
    return QStringLiteral("passive");
  }
  const auto it = DRIVER_COLLECT_MODE.find(entry->driver_key());
  // manual_driver has a row of its own and is found as "passive"; the fallback here serves unknown
  // keys.
  return it == DRIVER_COLLECT_MODE.end() ? QStringLiteral("passive") : it->second;
}

}  // namespace driver_manager
