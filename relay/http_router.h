#pragma once

#include "relay/http_exchange.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Maps a request's method and path to the handler that answers it, and
// says how its listener words the refusals that no handler gives (an
// unknown path, a body too large, too many connections). The HTTP layer
// asks match() once a request's header is in, so that a refused request is
// answered before its body is read; a router is itself a handler, for a
// listener whose pages route again below one entry.
//
// Threads: built before the listener starts, then only read, from any
// thread.
class HttpRouter : public HttpHandler {
 public:
  // The answer to a request refused by its status alone: 400, 404, 405,
  // 413, 503 (over the connection cap), 500 (a handler that failed).
  using Refusal = std::function<HttpAnswer(int status)>;

  struct Match {
    const HttpHandler* handler = nullptr;  // null: refused
    int status = 0;                        // the refusal's status
    const char* reason = "";               // the refusal's reason, for the log
  };

  explicit HttpRouter(Refusal refusal);

  // handler answers these methods on exactly this path.
  HttpRouter& route(std::initializer_list<const char*> methods, const std::string& path,
                    std::shared_ptr<const HttpHandler> handler);
  // handler answers every request no route takes. Without one, such a
  // request is refused with 404.
  HttpRouter& otherwise(std::shared_ptr<const HttpHandler> handler);
  // The methods the listener takes at all; any other is refused with 405
  // before a route is looked for. Unset: every method.
  HttpRouter& only(std::initializer_list<const char*> methods);

  Match match(std::string_view method, std::string_view path) const;
  HttpAnswer refusal(int status) const { return refusal_(status); }

  // match() on the request's own method and path, and its handler's answer
  // or the refusal.
  HttpAnswer handle(const HttpRequest& request, KeptConnection* worker) const override;

 private:
  struct Route {
    std::string method;
    std::string path;
    std::shared_ptr<const HttpHandler> handler;
  };
  Refusal refusal_;
  std::vector<Route> routes_;
  std::shared_ptr<const HttpHandler> otherwise_;
  std::vector<std::string> methods_;  // empty: any
};
