// spc-fan-console: connects to the CPU fan named by the first cpu_fan_rpm
// entry of instruments.json, lists the fan sensors and controls, and takes
// one reading at full drive when Enter is pressed. It always disconnects at
// the end, which hands the fan back to automatic control.
//
//   spc-fan-console [--instruments FILE] [--config-dir DIR]
#include "console_common.h"
#include "base/app_paths.h"
#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "drivers/cpu_fan_rpm_driver.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using console::say;
// The first cpu_fan_rpm entry, or the fallback: fan_index 0, auto, 3초, 자동 복귀로 진행합니다.
InstrumentEntry pick_entry(const QString& path) {
  // The fallback's fan_config repeats the values named in the warning text below it; change both
  // together.
  return console::pick_entry(
      path, QStringLiteral("cpu_fan_rpm"), QJsonObject{{QStringLiteral("fan_config"), QJsonObject{{QStringLiteral("fan_index"), 0}, {QStringLiteral("method"), QStringLiteral("auto")}, {QStringLiteral("stabilize_sec"), 3}, {QStringLiteral("restore_auto"), true}}}},
                             QStringLiteral("fan_index 0, auto, 3초, 자동 복귀로 진행합니다."));
}

// The format must take exactly one double. A missing value becomes "-", while 1234.4 with "%.0f"
// becomes "1234".
QString shown(const std::optional<double>& v, const char* format) {
  if (!v) {
    return QStringLiteral("-");
  }
  char buf[64];
  // snprintf cuts off at the buffer size, so a long number cannot run past it.
  std::snprintf(buf, sizeof(buf), format, *v);
  return QString::fromUtf8(buf);
}

void print_remedies() {
#ifdef Q_OS_WIN
  say(QStringLiteral("확인하세요:\n"
                     "  1. LibreHardwareMonitor를 관리자 권한으로 실행하세요.\n"
                     "  2. LibreHardwareMonitor 옵션에서 WMI Provider를 켜세요.\n"
                     "  3. 이 시험 프로그램을 관리자 권한으로 실행하세요."));
#else
  say(QStringLiteral("확인하세요:\n"
                     "  1. 메인보드 센서 드라이버가 로드되어 /sys/class/hwmon 아래에 fan*_input 파일이 보이는지.\n"
                     "  2. fan_config.method가 \"auto\" 또는 \"hwmon\"인지 (WMI는 Windows에만 있습니다).\n"
                     "  3. 팬 제어(pwm)까지 시험하려면 이 프로그램을 root 권한으로 실행하세요."));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Read from the raw arguments before the application object exists and before any path is asked
  // for. The later command line parsing accepts --config-dir but does not apply it.
  app_paths::set_config_dir_override(app_paths::config_dir_from_args(argc, argv));
  QCoreApplication app(argc, argv);
  const QString path = console::instruments_path(app, QStringLiteral("CPU 팬 RPM 측정 시험"));

  const InstrumentEntry entry = pick_entry(path);
  int rc = 0;
  try {
    CpuFanRpmDriver driver(entry);
    // The inner try keeps the driver alive while an SpcError from connecting, listing or reading
    // is reported, so control still reaches the disconnect below. The outer one covers the
    // constructor and the disconnect itself.
    try {
      driver.connect();
      say(QStringLiteral("연결됨. 방식: %1").arg(driver.active_method()));
      say(QStringLiteral("팬 센서:"));
      for (const FanListing& f : driver.list_available_fans()) {
        // The name and the value go into one arg() call, which replaces both in a single pass, so
        // a "%3" inside a sensor name is not taken for a placeholder.
        say(QStringLiteral("  [%1] %2  %3 RPM").arg(f.index).arg(f.name, shown(f.value, "%.0f")));
      }
      // An empty list is not an error: the reading still takes place, only without a control to
      // drive the fan.
      const QList<FanListing> controls = driver.list_available_controls();
      if (controls.isEmpty()) {
        say(QStringLiteral("제어 센서가 없습니다. 팬 속도만 읽을 수 있습니다."));
      } else {
        say(QStringLiteral("제어 센서:"));
        for (const FanListing& c : controls) {
          say(QStringLiteral("  [%1] %2  %3 %").arg(c.index).arg(c.name, shown(c.value, "%.1f")));
        }
      }
      say(QStringLiteral("설정: fan_index=%1, stabilize_sec=%2, restore_auto=%3")
              .arg(driver.fan_index())
              .arg(driver.stabilize_sec())
              .arg(driver.restore_auto() ? QStringLiteral("true") : QStringLiteral("false")));
      // The prompt has no line break, so it is flushed explicitly to show before the wait.
      std::cout << "Enter를 누르면 측정합니다 (제어 센서가 있으면 팬을 100%로 올립니다): " << std::flush;
      std::string typed;
      // What was typed is ignored. Closed input also ends the wait, and the measurement then
      // starts at once.
      std::getline(std::cin, typed);
      // No value is reported separately from an SpcError: exit code 1, but without the list of
      // remedies.
      const std::optional<double> rpm = driver.read_value();
      if (rpm) {
        say(QStringLiteral("측정값: %1 RPM").arg(shown(rpm, "%.0f")));
      } else {
        say(QStringLiteral("값을 읽지 못했습니다."));
        rc = 1;
      }
    } catch (const SpcError& e) {
      say(e.message());
      print_remedies();
      rc = 1;
    }
    // Reached after success, after a missing value and after a caught SpcError alike, which is why
    // the inner block sets rc instead of returning.
    driver.disconnect();
  } catch (const SpcError& e) {
    say(e.message());
    return 1;
  }
  return rc;
}
