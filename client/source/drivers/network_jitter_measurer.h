#pragma once

#include "drivers/base_driver.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// The response times in milliseconds found in the output of `ping`, in
// order. `windows_format`: only whole numbers written directly before "ms"
// ("time=14ms", "시간<1ms"), as Windows writes them; otherwise also a
// fraction and a blank before "ms" ("time=0.045 ms"), as other systems do.
QList<double> parse_ping_times(const QString& output, bool windows_format);

// Whether ping output without any response time tells of a lost network
// (time-outs, an unreachable host) rather than of output we cannot read.
bool ping_reports_no_network(const QString& output, bool windows_format);

// Mean moving range of the response times, rounded to 3 places.
double jitter_of(const QList<double>& times);

// The network jitter towards a target (driver key network_jitter): runs the
// system's `ping` and returns the mean moving range of the response times,
// in milliseconds.
class NetworkJitterMeasurer : public BaseDriver {
 public:
  // Throws SpcError when ping_count cannot be converted.
  explicit NetworkJitterMeasurer(const InstrumentEntry& entry);

  // Checks the form of target_ip; sends nothing. Throws SpcError.
  bool connect() override;
  void disconnect() override;
  // measure_jitter with the configured target and count; nothing when it
  // fails. Does not look at the connected flag.
  std::optional<double> read_value() override;
  bool is_connected() const override;

  // One measurement: `ping_count` echoes, at most ping_count × 3 s. Throws
  // SpcError with the text for the operator.
  static double measure_jitter(const QString& target_ip, int ping_count = 10);

  // Throws SpcError when `target` is empty or of neither accepted form.
  static void check_target(const QString& target);

  const QString& target_ip() const { return target_ip_; }
  int ping_count() const { return ping_count_; }

 private:
  QString target_ip_;
  int ping_count_;
  std::atomic<bool> connected_{false};
};
