#pragma once

#include "relay/http_router.h"
#include "relay/request_log.h"
#include "relay/web/web_config.h"
#include "relay/web/web_sign_in.h"

#include "configuration/app_config.h"

#include <functional>
#include <memory>

class KeptConnection;
struct WebContext;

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
// sign-in form needs a session (web_sign_in::signed_in); without one a page
// answers 303 to /login. Accounts: active administrators of the live
// operator table, checked as the client checks a password. Every answer
// carries a Content-Security-Policy that forbids scripts and requests to
// other origins, and every request is logged with its status.
//
// Threads: handle() is called on the listener's worker threads, many at
// once.
class WebPages : public HttpHandler {
 public:
  using Logger = std::function<void(const QString& line, request_log::Level level)>;
  // Seconds since the epoch (UTC); tests move the clock.
  using Clock = std::function<qint64()>;

  static constexpr const char* SESSION_COOKIE = web_sign_in::SESSION_COOKIE;
  static constexpr const char* FORM_COOKIE = web_sign_in::FORM_COOKIE;
  static constexpr const char* CSP =
      "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; form-action 'self'; "
      "frame-ancestors 'none'; base-uri 'none'";

  WebPages(const DatabaseConfig& db, const WebConfig& web, Logger log = {}, Clock clock = {});

  HttpAnswer handle(const HttpRequest& request, KeptConnection* worker) const override;

 private:
  std::shared_ptr<const WebContext> ctx_;
  Logger log_;
  HttpRouter routes_;  // by the decoded path
};
