// spc-jitter-console: measures the network jitter towards a target once and
// rates it.
//
//   spc-jitter-console [--instruments FILE] [--config-dir DIR]
//
// The target offered is the first network_jitter entry's target_ip, or a
// public internet address.
#include "console_common.h"
#include "base/app_paths.h"
#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "drivers/network_jitter_measurer.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const QString kPublicTarget = QStringLiteral("8.8.8.8");

using console::say;

// Returns an empty string both for a bare Enter and for closed input, and the callers take either
// as a wish for the default.
QString ask(const QString& prompt) {
  std::cout << prompt.toStdString() << std::flush;
  std::string typed;
  std::getline(std::cin, typed);
  return QString::fromStdString(typed).trimmed();
}

// The upper bounds are exclusive: 4.999 is "우수", 5.0 already "양호", 15.0 "주의" and 30.0 "불량".
QString rating(double jitter_ms) {
  if (jitter_ms < 5.0) {
    return QStringLiteral("우수");
  }
  if (jitter_ms < 15.0) {
    return QStringLiteral("양호");
  }
  if (jitter_ms < 30.0) {
    return QStringLiteral("주의");
  }
  return QStringLiteral("불량");
}

}  // namespace

int main(int argc, char** argv) {
  app_paths::set_config_dir_override(app_paths::config_dir_from_args(argc, argv));
  QCoreApplication app(argc, argv);
  const QString path = console::instruments_path(app, QStringLiteral("네트워크 Jitter 측정 시험"));

  QString offered = kPublicTarget;
  for (const InstrumentEntry& e : driver_manager::load_instruments(path)) {
    if (e.driver() == QStringLiteral("network_jitter")) {
      // An entry the measurer rejects is passed over silently, since it would only supply a
      // suggestion; the public target stays on offer. The break below follows in either case, so a
      // second network_jitter entry is not tried.
      try {
        const NetworkJitterMeasurer configured(e);
        if (!configured.target_ip().isEmpty()) {
          offered = configured.target_ip();
        }
      } catch (const SpcError&) {
      }
      break;
    }
  }

  QString target = ask(QStringLiteral("대상 IP/도메인 [%1]: ").arg(offered));
  if (target.isEmpty()) {
    target = offered;
  }
  bool ok = false;
  // Text that is not a whole number, including an empty answer, gives 10. A number that parses is
  // passed on as typed.
  int count = ask(QStringLiteral("ping 횟수 [10]: ")).toInt(&ok);
  if (!ok) {
    count = 10;
  }
  try {
    // Checked before the progress line, so a refused target prints just its error and ends with
    // exit code 1.
    NetworkJitterMeasurer::check_target(target);
    say(QStringLiteral("%1 에 ping %2회 측정 중...").arg(target).arg(count));
    const double jitter = NetworkJitterMeasurer::measure_jitter(target, count);
    std::printf("Jitter: %.3f ms (%s)\n", jitter, rating(jitter).toStdString().c_str());
  } catch (const SpcError& e) {
    say(e.message());
    return 1;
  }
  return 0;
}
