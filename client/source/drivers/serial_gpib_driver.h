#pragma once

#include "drivers/base_driver.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace visa {
class Instrument;
}

// The fallback pattern used when the entry's parse block gives none.
inline const QString GPIB_DEFAULT_VALUE_REGEX = QStringLiteral("([\\d.E+\\-]+)");

// The power meter's answer to one query to the power in watts, rounded to 4
// places. The W field ("W  1N  00034.5E+0") is taken when present. An
// answer in the meter's field format without a W field gives nothing;
// anything else is searched with `fallback`, whose first group is the value.
// Nothing for an empty answer, bytes outside ASCII, a value that is not a
// finite number, or a pattern that is invalid or has no group.
std::optional<double> parse_gpib_answer(const QByteArray& answer, const QRegularExpression& fallback);

// The driver of a digital power meter on a GPIB bus (driver key serial_gpib),
// reached through the workstation's VISA library.
class SerialGpibDriver : public BaseDriver {
 public:
  // Throws SpcError when address or timeout_ms cannot be converted.
  explicit SerialGpibDriver(const InstrumentEntry& entry);

  // The time-outs connect() accepts, in milliseconds.
  static constexpr int kMinTimeoutMs = 1;
  static constexpr int kMaxTimeoutMs = 60000;
  ~SerialGpibDriver() override;

  bool connect() override;
  void disconnect() override;
  std::optional<double> read_value() override;
  bool is_connected() const override;

  int address() const { return address_; }
  int timeout_ms() const { return timeout_ms_; }
  const QString& command() const { return command_; }
  // "GPIB0::{address}::INSTR"
  const QString& resource_name() const { return resource_name_; }

 private:
  std::shared_ptr<visa::Instrument> instrument() const;

  int address_;
  int timeout_ms_;
  QString command_;
  QString visa_library_;
  QString resource_name_;
  QRegularExpression value_regex_;

  mutable std::mutex mutex_;
  // Shared with a query in progress: a disconnect during the query leaves
  // the closing to the reader, after the query returned.
  std::shared_ptr<visa::Instrument> instrument_;
  std::atomic<bool> connected_{false};
};
