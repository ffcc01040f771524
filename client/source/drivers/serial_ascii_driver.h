#pragma once

#include "drivers/base_driver.h"
#include "drivers/serial_link.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// The value pattern used when the entry's parse block gives none: the first
// run of digits and decimal points, with a minus sign in front kept.
inline const QString DEFAULT_VALUE_REGEX = QStringLiteral("(-?[\\d.]+)");

// Reads the serial settings of an entry (serial_config), with the defaults
// for every missing key. Throws SpcError when a number cannot be converted.
SerialSettings read_serial_settings(const QJsonObject& entry);

// One received line to a value: bytes outside ASCII are dropped, white space
// at both ends stripped, the pattern searched anywhere, its first group
// converted. Nothing when the line is empty, nothing matches or the group is
// not a finite number. The pattern must be valid and have a group.
std::optional<double> parse_serial_line(const QByteArray& raw, const QRegularExpression& value_regex);

// The driver of an instrument sending ASCII lines over RS-232 (driver key
// serial_ascii), such as a torque meter that sends one line per measurement.
class SerialAsciiDriver : public BaseDriver {
 public:
  // Throws SpcError when the entry's settings cannot be converted or the
  // command is not ASCII.
  explicit SerialAsciiDriver(const InstrumentEntry& entry);
  ~SerialAsciiDriver() override;

  bool connect() override;
  void disconnect() override;
  std::optional<double> read_value() override;
  bool is_connected() const override;
  // Drops every byte received and not yet read, when the port is open; the
  // rest of a line cut short by it is dropped when it arrives.
  void discard_pending_input() override;

  // The configured port name.
  QString port() const { return settings_.port; }
  void flush_buffer() { discard_pending_input(); }

  const SerialSettings& settings() const { return settings_; }
  const QByteArray& command() const { return command_; }

 private:
  std::shared_ptr<SerialLink> link() const;

  SerialSettings settings_;
  QByteArray command_;
  QString value_regex_text_;
  QRegularExpression value_regex_;
  QString regex_error_;  // why the pattern cannot be used; empty when it can

  mutable std::mutex link_mutex_;
  std::shared_ptr<SerialLink> link_;
  std::atomic<bool> connected_{false};
};
