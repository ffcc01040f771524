#pragma once

#include "relay/relay_server.h"
#include "relay/request_log.h"
#include "relay/web/web_config.h"

#include "configuration/app_config.h"

#include <functional>

class KeptConnection;

// The engineers' read-only web pages, served on the [WEB] listener:
//
//   GET  /login           the sign-in form (sets the form's token cookie)
//   POST /login           signs an administrator in: session cookie, to /
//   POST /logout          ends the session
//   GET  /                overview of the characteristics (refreshes every 60 s)
//   GET  /char?id=N       a characteristic: control chart, capability, newest samples
//   GET  /char.csv?id=N&from=YYYY-MM-DD&to=YYYY-MM-DD   its samples as CSV
//   GET  /studies         the Gage R&R studies
//   GET  /study?id=N      a finished study's HTML report
//
// `set=test` on any page shows the _TEST tables. Every page but the
// sign-in form needs a session; without one a page answers 303 to /login.
// Accounts: active administrators of the live operator table, checked as
// the client checks a password. Every answer carries a Content-Security-
// Policy that forbids scripts and requests to other origins.
//
// Threads: handle() is called on the listener's worker threads, many at
// once.
class WebPages {
 public:
  using Logger = std::function<void(const QString& line, request_log::Level level)>;
  // Seconds since the epoch (UTC); tests move the clock.
  using Clock = std::function<qint64()>;

  static constexpr const char* SESSION_COOKIE = "__Host-spc_session";
  static constexpr const char* FORM_COOKIE = "__Host-spc_form";
  static constexpr const char* CSP =
      "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; form-action 'self'; "
      "frame-ancestors 'none'; base-uri 'none'";

  WebPages(const DatabaseConfig& db, const WebConfig& web, Logger log = {}, Clock clock = {});

  RelayServer::PageAnswer handle(const RelayServer::PageRequest& request, KeptConnection* worker) const;

 private:
  DatabaseConfig db_;
  WebConfig web_;
  Logger log_;
  Clock clock_;
};
