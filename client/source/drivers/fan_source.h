#pragma once

// The seam between the CPU fan driver and the system's sensor sources: the
// hardware monitor's WMI provider and Win32_Fan on Windows, the kernel's
// hwmon files on Linux, and test doubles. Plain C++ (no Qt), so that the
// Windows source compiles on its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One fan speed sensor (value in RPM) or fan control (value in %), as a
// source lists it. Texts are UTF-8.
struct FanSensor {
  std::optional<std::string> name;    // absent when the object has no name
  std::optional<double> value;        // absent when the source has no reading
  std::optional<std::string> parent;  // the hardware it belongs to, when known
};

// A failure of a source, with the source's own text (UTF-8).
class FanSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open sensor source. One thread at a time calls it. Every call may throw
// FanSourceError.
class FanSensorSource {
 public:
  virtual ~FanSensorSource() = default;

  // Every fan speed sensor, read afresh, in the source's order.
  virtual std::vector<FanSensor> fans() = 0;
  // Every fan control, read afresh; `index` below counts in this list as
  // last returned.
  virtual std::vector<FanSensor> controls() = 0;
  // The control's current value in %.
  virtual std::optional<double> control_value(std::size_t index) = 0;
  // Drives the control to `percent`, or hands it back to automatic control
  // when no value is given.
  virtual void set_control(std::size_t index, std::optional<double> percent) = 0;
};

// How the sources of this system are opened.
class FanPlatform {
 public:
  virtual ~FanPlatform() = default;

  // WMI exists here (Windows).
  virtual bool has_wmi() const = 0;
  // The kernel's hwmon class exists here (Linux).
  virtual bool has_hwmon() const = 0;

  // The hardware monitor's WMI namespace (root\LibreHardwareMonitor), whose
  // class Sensor lists fans ("Fan") and controls ("Control").
  virtual std::unique_ptr<FanSensorSource> open_hardware_monitor() = 0;
  // The default WMI namespace with its Win32_Fan instances; read only.
  virtual std::unique_ptr<FanSensorSource> open_win32_fan() = 0;
  // The hwmon class folder (normally /sys/class/hwmon).
  virtual std::unique_ptr<FanSensorSource> open_hwmon(const std::string& root) = 0;
};

// The platform of the running system.
std::shared_ptr<FanPlatform> system_fan_platform();
