#pragma once

#include "relay/http_exchange.h"
#include "relay/web/web_context.h"

#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

// Signing in and out of the web pages, and the wrapper that puts every
// other page behind a session.
//
//   GET  /login    the sign-in form (sets the form's token cookie); with a
//                  valid session, 303 to /
//   POST /login    signs an active administrator in: session cookie, 303 to /
//   POST /logout   ends the session, 303 to /login
//
// Posts are taken only from a page of this listener (Origin); the sign-in
// form carries a token that must match its cookie.
namespace web_sign_in {

constexpr const char* SESSION_COOKIE = "__Host-spc_session";
constexpr const char* FORM_COOKIE = "__Host-spc_form";

std::shared_ptr<const HttpHandler> form(std::shared_ptr<const WebContext> ctx);
std::shared_ptr<const HttpHandler> sign_in(std::shared_ptr<const WebContext> ctx);
std::shared_ptr<const HttpHandler> sign_out(std::shared_ptr<const WebContext> ctx);

// A request of a signed-in administrator.
struct Visit {
  const HttpRequest& request;
  KeptConnection* worker;
  QUrlQuery query;
  bool test_set = false;  // set=test: the _TEST tables
  QString user;
};
using Page = std::function<HttpAnswer(const Visit&)>;

// page behind a valid session; without one, 303 to /login (and the
// session cookie removed when the request carried one).
std::shared_ptr<const HttpHandler> signed_in(std::shared_ptr<const WebContext> ctx, Page page);

}  // namespace web_sign_in
