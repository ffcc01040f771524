// spc-serial-console: connects to the torque meter named by the first
// serial_ascii entry of instruments.json and prints every value it sends,
// until Ctrl+C.
//
//   spc-serial-console [--instruments FILE] [--config-dir DIR]
#include "console_common.h"
#include "base/app_paths.h"
#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "drivers/serial_ascii_driver.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Set by the signal handler and polled by the reading loop, the only link between the two.
std::atomic<bool> g_interrupted{false};

// Does nothing but set the flag, because very little is allowed inside a signal handler; closing
// the port is left to main.
extern "C" void on_interrupt(int) { g_interrupted = true; }

using console::say;
// The first serial_ascii entry, or the fallback: COM6, 19200bps, 기본 패턴으로 진행합니다.
InstrumentEntry pick_entry(const QString& path) {
  // The port and baud rate are repeated in the warning text; keep the two in step.
  return console::pick_entry(
      path, QStringLiteral("serial_ascii"), QJsonObject{{QStringLiteral("serial_config"), QJsonObject{{QStringLiteral("port"), QStringLiteral("COM6")}, {QStringLiteral("baudrate"), 19200}}}},
                             QStringLiteral("COM6, 19200bps, 기본 패턴으로 진행합니다."));
}

}  // namespace

int main(int argc, char** argv) {
  app_paths::set_config_dir_override(app_paths::config_dir_from_args(argc, argv));
  QCoreApplication app(argc, argv);
  const QString path = console::instruments_path(app, QStringLiteral("직렬 ASCII 계측기(토크미터) 연결 시험"));

  InstrumentEntry entry = pick_entry(path);
  // A copy of the block, so a changed port has to be inserted back into the entry below.
  QJsonObject config = entry.json.value(QStringLiteral("serial_config")).toObject();
  // COM6 serves only as the text of the prompt when the entry has no port. A bare Enter leaves the
  // entry unchanged.
  const QString shown_port = config.value(QStringLiteral("port")).toString(QStringLiteral("COM6"));
  std::cout << QStringLiteral("포트 이름 [%1]: ").arg(shown_port).toStdString() << std::flush;
  std::string typed;
  std::getline(std::cin, typed);
  const QString port = QString::fromStdString(typed).trimmed();
  if (!port.isEmpty()) {
    config.insert(QStringLiteral("port"), port);
    entry.json.insert(QStringLiteral("serial_config"), config);
  }

  // Installed after the prompt, so that Ctrl+C still ends the program while it waits for the port
  // name. From here on it only asks the loop to stop.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);

  try {
    SerialAsciiDriver driver(entry);
    driver.connect();
    say(QStringLiteral("[%1] 연결됨 (%2bps). 측정값을 기다립니다. 끝내려면 Ctrl+C")
            .arg(driver.port())
            .arg(driver.settings().baudrate));
    int count = 0;
    // The flag is looked at between reads, so a stop takes effect once read_value() returns. The
    // loop has no delay of its own; its pace is that of read_value().
    while (!g_interrupted) {
      const std::optional<double> value = driver.read_value();
      // No value is not an error here: nothing is printed or counted, and the loop reads again.
      if (value) {
        ++count;
        std::printf("[%03d] %.3f Kgf.cm\n", count, *value);
        // Shows each value at once even when the output goes to a pipe or file, where stdout is
        // normally buffered in blocks.
        std::fflush(stdout);
      }
    }
    driver.disconnect();
    say(QStringLiteral("포트를 닫았습니다. 받은 값 %1개").arg(count));
  } catch (const SpcError& e) {
    say(e.message());
    return 1;
  }
  return 0;
}
