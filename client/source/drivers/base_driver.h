#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One entry of instruments.json, kept whole: every driver reads its own
// blocks (serial_config, parse, command, ...) from it.
struct InstrumentEntry {
  QJsonObject json;

  QString instrument_id() const;
  QString name() const;
  // The `driver` key as written, or nothing when the entry has none.
  std::optional<QString> driver() const;
  // The driver key the registry uses: `driver`, or "manual_driver" when absent.
  QString driver_key() const;
};

// The interface of every instrument driver.
//
// connect() and disconnect() run on the UI thread, read_value() on a reader
// thread. disconnect() may come while read_value() blocks: the read must then
// end with no value (or an error) and touch nothing that was released.
class BaseDriver {
 public:
  explicit BaseDriver(InstrumentEntry entry) : entry_(std::move(entry)) {}
  virtual ~BaseDriver() = default;

  BaseDriver(const BaseDriver&) = delete;
  BaseDriver& operator=(const BaseDriver&) = delete;

  // Opens the instrument. Returns true, or throws SpcError whose text tells
  // the operator what to fix; never returns false.
  virtual bool connect() = 0;
  // Releases the instrument. Safe at any time, also twice or unconnected.
  virtual void disconnect() = 0;
  // One measured value; nothing when no value came this time. Throws when
  // the reading itself failed.
  virtual std::optional<double> read_value() = 0;
  virtual bool is_connected() const = 0;
  // Drops whatever the instrument sent that no read has taken yet, so that a
  // run begins with readings sent from now on. Runs on the UI thread, before
  // a run's reader starts. Drivers that ask for each value (a query, a probe)
  // hold nothing back and keep the default.
  virtual void discard_pending_input() {}

  const InstrumentEntry& entry() const { return entry_; }

 private:
  InstrumentEntry entry_;
};
