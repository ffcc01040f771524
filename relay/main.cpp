// spc-relay: the HTTPS relay of the SPC client.
//
//   spc-relay --config FILE              serve until SIGINT or SIGTERM
//   spc-relay --config FILE study ...    the engineer's study commands
//
// Serving prints "listening on https://HOST:PORT/api/spc_api.php" once the
// port is bound (and "web pages on https://HOST:PORT/" when [WEB] is on),
// then one line per request on standard error (never a
// field value, a key or a PIN). SIGTERM or SIGINT stops it cleanly: no new
// connections, requests already received finish and are answered, database
// connections close.
#include "relay/grr_store.h"
#include "relay/relay_config.h"
#include "relay/relay_routes.h"
#include "relay/relay_server.h"
#include "relay/request_log.h"
#include "relay/relay_service.h"
#include "relay/study_cli.h"
#include "relay/web/web_pages.h"

#include "store/db_connection.h"
#include "store/db_schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

int usage(QTextStream& err) {
  err << "usage: spc-relay --config FILE\n" << study_cli::usage();
  return 2;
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
  // Database files and their journals are made readable by the relay's
  // user only (they hold password and PIN digests).
  umask(077);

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

  if (cfg.db.engine == Engine::Sqlite && QFileInfo::exists(cfg.db.path) &&
      (QFileInfo(cfg.db.path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0) {
    request_log::write(QStringLiteral("database-file-readable-by-others %1 hint=\"chmod 600 the file\"")
                           .arg(request_log::field(QStringLiteral("path"), cfg.db.path)),
                       request_log::Level::Warning);
  }
  try {
    if (cfg.db.engine != Engine::MsSql) {
      DbConnection conn = DbConnection::open(cfg.db, 5);
      grr_store::create_schema(conn, cfg.db);
      if (cfg.web.enabled) {
        // The sign-in tables of the web pages, on a database made before them.
        db_schema::create_web_signin(conn, cfg.db);
      }
    }
    RelayService service(cfg.db, cfg.api_key, request_log::write);
    service.set_chart(cfg.web.subgroups, cfg.web.tests);
    RelayServer::Settings s;
    s.host = cfg.host;
    s.port = cfg.port;
    s.cert = cfg.cert;
    s.key = cfg.key;
    s.threads = cfg.threads;
    s.max_body = cfg.max_body;
    s.max_connections = cfg.max_connections;
    s.max_connections_per_client = cfg.max_connections_per_client;
    s.handshake_timeout_ms = cfg.handshake_timeout_s * 1000;
    s.header_timeout_ms = cfg.header_timeout_s * 1000;
    s.body_timeout_ms = cfg.body_timeout_s * 1000;
    s.drain_timeout_ms = cfg.drain_timeout_s * 1000;
    s.trusted_proxies = proxy_header::Trusted(cfg.trusted_proxies);
    s.log = [](const QString& line) { request_log::write(line, request_log::Level::Warning); };
    RelayServer server(
        s,
        relay_routes::api([&service](const RelayRequest& r, KeptConnection* worker) { return service.handle(r, worker); },
                          [&service](KeptConnection* worker) { return service.healthy(worker); }),
        [&service] { return service.worker_scope(); });
    server.start();
    // The web pages: a listener of their own, so that a plant can keep
    // them inside while the API faces outside.
    std::unique_ptr<RelayServer> web;
    if (cfg.web.enabled) {
      RelayServer::Settings w = s;
      w.host = cfg.web.host;
      w.port = cfg.web.port;
      w.cert = cfg.web.cert;
      w.key = cfg.web.key;
      w.threads = cfg.web.threads;
      w.trusted_proxies = proxy_header::Trusted();
      web = std::make_unique<RelayServer>(
          w, relay_routes::pages(std::make_shared<WebPages>(cfg.db, cfg.web, request_log::write)),
          [&service] { return service.worker_scope(); });
      web->start();
    }
    out << "listening on " << relay_routes::api_url(server) << Qt::endl;
    if (web) {
      out << "web pages on " << web->base_url() << Qt::endl;
    }
    request_log::write(QStringLiteral("started url=%1 threads=%2%3")
                           .arg(relay_routes::api_url(server))
                           .arg(cfg.threads)
                           .arg(web ? QStringLiteral(" web=") + web->base_url() : QString()));
    int sig = 0;
    sigwait(&stop_signals, &sig);
    request_log::write(QStringLiteral("stopping signal=%1").arg(sig));
    if (web) {
      web->stop();
    }
    if (!server.stop()) {
      // A request still runs after the drain time (a database that does
      // not answer): the relay ends without it, as a balancer expects.
      request_log::write(QStringLiteral("stopped drain_timeout=%1 requests_unfinished=yes").arg(cfg.drain_timeout_s),
                         request_log::Level::Warning);
      std::_Exit(0);
    }
    const RelayServer::Counters& c = server.counters();
    request_log::write(QStringLiteral("stopped requests=%1 connections=%2 refused_over_cap=%3 "
                                      "closed_at_deadline=%4")
                           .arg(c.requests.load())
                           .arg(c.accepted.load())
                           .arg(c.refused_over_cap.load())
                           .arg(c.closed_at_handshake_deadline.load() + c.closed_at_header_deadline.load() +
                                c.closed_at_body_deadline.load()));
  } catch (const SpcError& e) {
    err << e.message() << '\n';
    return 1;
  }
  return 0;
}
