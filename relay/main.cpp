// spc-relay: the HTTPS relay of the SPC client.
//
//   spc-relay --config FILE              serve until SIGINT or SIGTERM
//   spc-relay --config FILE study ...    the engineer's study commands
//
// Serving prints "listening on https://HOST:PORT/api/spc_api.php" once the
// port is bound, then one line per request on standard error (never a
// field value, a key or a PIN).
#include "relay/grr_store.h"
#include "relay/relay_config.h"
#include "relay/relay_server.h"
#include "relay/relay_service.h"
#include "relay/study_cli.h"

#include "core/db_connection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

int usage(QTextStream& err) {
  err << "usage: spc-relay --config FILE\n" << study_cli::usage();
  return 2;
}

void log_line(const QString& line) {
  static std::mutex m;
  const QByteArray b =
      (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + QLatin1Char('\n'))
          .toUtf8();
  std::lock_guard<std::mutex> lock(m);
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Worker threads must not take the stop signals; the main thread waits
  // for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  QCoreApplication app(argc, argv);  // the SQL drivers need it
  QTextStream out(stdout);
  QTextStream err(stderr);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
    out << "usage: spc-relay --config FILE\n" << study_cli::usage();
    return 0;
  }
  if (args.size() < 2 || args[0] != QLatin1String("--config")) {
    return usage(err);
  }
  RelayConfig cfg;
  try {
    cfg = relay_config::load(args[1]);
  } catch (const SpcError& e) {
    err << e.message() << '\n';
    return 1;
  }
  if (args.size() > 2) {
    if (args[2] != QLatin1String("study")) {
      return usage(err);
    }
    return study_cli::run(cfg, args.mid(3), out, err);
  }

  try {
    if (cfg.db.engine != Engine::MsSql) {
      DbConnection conn = DbConnection::open(cfg.db, 5);
      grr_store::create_schema(conn, cfg.db);
    }
    const RelayService service(cfg.db, cfg.api_key, log_line);
    RelayServer server({cfg.host, cfg.port, cfg.cert, cfg.key, cfg.threads, cfg.max_body},
                       [&service](const RelayRequest& r) { return service.handle(r); });
    server.start();
    out << "listening on " << server.url() << Qt::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    log_line(QStringLiteral("stopping (signal %1)").arg(sig));
    server.stop();
  } catch (const SpcError& e) {
    err << e.message() << '\n';
    return 1;
  }
  return 0;
}
