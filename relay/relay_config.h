#pragma once

#include "configuration/app_config.h"
#include "relay/web/web_config.h"

#include <QString>
#include <QStringList>

// The relay's settings file, in the same INI dialect as the client's
// config.ini:
//
//   [DATABASE]  the client's keys and engines (mssql, postgresql, sqlite)
//   [SERVER]    host, port (0: any free port), cert and key (PEM files),
//               threads (worker threads, default 8), max_body (bytes of a
//               request body, default 65536), max_connections (512),
//               max_connections_per_client (64), handshake_timeout (5 s),
//               header_timeout (5 s), body_timeout (10 s), drain_timeout
//               (10 s: on SIGTERM, how long requests already read may run),
//               trusted_proxies (addresses or networks of balancers that
//               send the PROXY protocol; none)
//   [API]       api_key: the key every request must carry (required)
//   [WEB]       the engineers' pages on a listener of their own (web_config.h)
//   [CHART]     subgroups and tests, as the stations read them (the pages' charts)
struct RelayConfig {
  QString file;
  DatabaseConfig db;
  QString host = QStringLiteral("127.0.0.1");
  int port = 8443;
  QString cert;
  QString key;
  int threads = 8;
  int max_body = 64 * 1024;
  int max_connections = 512;
  int max_connections_per_client = 64;
  int handshake_timeout_s = 5;
  int header_timeout_s = 5;
  int body_timeout_s = 10;
  int drain_timeout_s = 10;
  // Balancers whose connections begin with a PROXY protocol header.
  QStringList trusted_proxies;
  QString api_key;
  WebConfig web;
};

namespace relay_config {

// Reads and checks the file. Throws ConfigError (never quoting the key or a
// password). Relative paths are taken relative to the file's folder.
RelayConfig load(const QString& path);

}  // namespace relay_config
