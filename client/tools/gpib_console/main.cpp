// spc-gpib-console: connects to the power meter named by the first
// serial_gpib entry of instruments.json and prints its power once a second,
// until Ctrl+C.
//
//   spc-gpib-console [--instruments FILE] [--config-dir DIR]
#include "console_common.h"
#include "base/app_paths.h"
#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "drivers/serial_gpib_driver.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted = true; }

using console::say;
// The first serial_gpib entry, or the fallback: 주소 1, 3000ms, \"OD\"로 진행합니다.
InstrumentEntry pick_entry(const QString& path) {
  return console::pick_entry(
      path, QStringLiteral("serial_gpib"), QJsonObject{{QStringLiteral("gpib_config"), QJsonObject{{QStringLiteral("address"), 1}, {QStringLiteral("timeout_ms"), 3000}}}, {QStringLiteral("command"), QStringLiteral("OD")}},
                             QStringLiteral("주소 1, 3000ms, \"OD\"로 진행합니다."));
}

// Puts the address where the driver reads it: gpib_config, or the top level
// of an entry without that block.
void set_address(InstrumentEntry& entry, int address) {
  if (entry.json.contains(QStringLiteral("gpib_config"))) {
    QJsonObject block = entry.json.value(QStringLiteral("gpib_config")).toObject();
    block.insert(QStringLiteral("address"), address);
    entry.json.insert(QStringLiteral("gpib_config"), block);
  } else {
    entry.json.insert(QStringLiteral("address"), address);
  }
}

}  // namespace

int main(int argc, char** argv) {
  app_paths::set_config_dir_override(app_paths::config_dir_from_args(argc, argv));
  QCoreApplication app(argc, argv);
  const QString path = console::instruments_path(app, QStringLiteral("GPIB 디지털 파워미터 연결 시험"));

  InstrumentEntry entry = pick_entry(path);
  try {
    const int shown = SerialGpibDriver(entry).address();
    std::cout << QStringLiteral("GPIB 주소 [%1]: ").arg(shown).toStdString() << std::flush;
    std::string typed;
    std::getline(std::cin, typed);
    bool ok = false;
    const int address = QString::fromStdString(typed).trimmed().toInt(&ok);
    if (ok) {
      set_address(entry, address);
    }

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    SerialGpibDriver driver(entry);
    driver.connect();
    say(QStringLiteral("[%1] 연결됨. 타임아웃 %2ms, 명령 \"%3\". 1초마다 읽습니다. 끝내려면 Ctrl+C")
            .arg(driver.resource_name())
            .arg(driver.timeout_ms())
            .arg(driver.command()));
    int count = 0;
    while (!g_interrupted) {
      const std::optional<double> value = driver.read_value();
      ++count;
      if (value) {
        std::printf("[%03d] %.6f W\n", count, *value);
      } else {
        std::printf("[%03d] 경고: 값을 수신하지 못했습니다.\n", count);
      }
      std::fflush(stdout);
      for (int i = 0; i < 20 && !g_interrupted; ++i) {
        QThread::msleep(50);
      }
    }
    driver.disconnect();
    say(QStringLiteral("리소스를 닫았습니다."));
  } catch (const SpcError& e) {
    say(e.message());
    return 1;
  }
  return 0;
}
