/*
 * Decides at compile time which sensor sources can be opened: the two WMI ones raise
 * FanSourceError outside Windows, while the hwmon one is compiled in everywhere.
 */
#include "drivers/fan_hwmon_source.h"
#include "drivers/fan_source.h"

#if defined(_WIN32)
#include "drivers/fan_wmi_source.h"
#endif

namespace {

class SystemFanPlatform : public FanPlatform {
 public:
  bool has_wmi() const override {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
  }

  bool has_hwmon() const override {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
  }

  std::unique_ptr<FanSensorSource> open_hardware_monitor() override {
#if defined(_WIN32)
    return open_wmi_hardware_monitor();
#else
    throw FanSourceError("WMI is not available on this system");
#endif
  }

  std::unique_ptr<FanSensorSource> open_win32_fan() override {
#if defined(_WIN32)
    return open_wmi_win32_fan();
#else
    throw FanSourceError("WMI is not available on this system");
#endif
  }

  // Does not consult has_hwmon(), so another readable folder can be opened on any system.
  std::unique_ptr<FanSensorSource> open_hwmon(const std::string& root) override { return open_hwmon_source(root); }
};

}  // namespace

std::shared_ptr<FanPlatform> system_fan_platform() {
  // Created on the first call, which the language makes thread-safe, and then shared by all
  // callers.
  static const std::shared_ptr<FanPlatform> platform = std::make_shared<SystemFanPlatform>();
  return platform;
}
