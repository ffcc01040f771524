#pragma once

#include "drivers/base_driver.h"
#include "drivers/fan_source.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// The hardware monitor's WMI namespace.
inline const QString LHM_NAMESPACE = QStringLiteral("root\\LibreHardwareMonitor");
// Where Linux keeps its hardware monitors.
inline const QString DEFAULT_HWMON_ROOT = QStringLiteral("/sys/class/hwmon");

// One line of a sensor listing.
struct FanListing {
  int index = 0;
  QString name;
  std::optional<double> value;  // RPM for fans, % for controls
  QString parent;
};

// The speed of the workstation's own CPU fan at full drive (driver key
// cpu_fan_rpm): each reading drives the fan controls to 100 %, waits for the
// speed to settle, reads the fan and hands the controls back to automatic
// control.
//
// Sources by `method`: on Windows "lhm" (the hardware monitor's WMI
// provider, fans and controls), "wmi" (Win32_Fan, speed only) and "auto"
// (the first, else the second); on Linux "hwmon" and "auto" (the kernel's
// hwmon files, fans and controls).
class CpuFanRpmDriver : public BaseDriver {
 public:
  // Throws SpcError when fan_index or stabilize_sec cannot be converted.
  explicit CpuFanRpmDriver(const InstrumentEntry& entry,
                           std::shared_ptr<FanPlatform> platform = system_fan_platform());
  ~CpuFanRpmDriver() override;

  bool connect() override;
  void disconnect() override;
  std::optional<double> read_value() override;
  bool is_connected() const override;

  // Every fan sensor, read now; empty when not connected.
  QList<FanListing> list_available_fans() const;
  // The controls found at connection; empty when not connected or when the
  // source has none.
  QList<FanListing> list_available_controls() const;

  // "lhm", "wmi" or "hwmon" while connected, else empty.
  QString active_method() const;

  int fan_index() const { return fan_index_; }
  const QString& method() const { return method_; }
  double stabilize_sec() const { return stabilize_sec_; }
  bool restore_auto() const { return restore_auto_; }
  const QString& hwmon_root() const { return hwmon_root_; }

 private:
  struct Link;
  std::shared_ptr<Link> link() const;
  // Drives the target controls to `percent`, or hands them back; called
  // with the link's source lock held. Failures of single controls are passed over.
  void drive(Link& link, std::optional<double> percent);
  std::optional<double> read_speed(Link& link) const;
  void connect_hwmon();
  void connect_wmi();

  std::shared_ptr<FanPlatform> platform_;
  int fan_index_;
  QString method_;  // lower case
  double stabilize_sec_;
  bool restore_auto_;
  QString hwmon_root_;

  mutable std::mutex link_mutex_;
  std::shared_ptr<Link> link_;
  std::atomic<bool> connected_{false};

  // Whether this driver ever tried to drive a control, and the value the
  // first control had just before (never cleared).
  std::atomic<bool> drive_attempted_{false};
  std::optional<double> recorded_control_value_;
};
