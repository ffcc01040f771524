/*
 * Finds a request's handler by searching the registered method and path pairs in order, after an
 * optional filter on the method alone. The builder calls fill those lists and return the router
 * for chaining; handle() runs match() and turns a null handler into a refusal.
 */
#include "relay/http_router.h"

#include <algorithm>

HttpRouter::HttpRouter(Refusal refusal) : refusal_(std::move(refusal)) {}

HttpRouter& HttpRouter::route(std::initializer_list<const char*> methods, const std::string& path,
                              std::shared_ptr<const HttpHandler> handler) {
  for (const char* m : methods) {
    routes_.push_back(Route{m, path, handler});
  }
  return *this;
}

HttpRouter& HttpRouter::otherwise(std::shared_ptr<const HttpHandler> handler) {
  otherwise_ = std::move(handler);
  return *this;
}

HttpRouter& HttpRouter::only(std::initializer_list<const char*> methods) {
  methods_.assign(methods.begin(), methods.end());
  return *this;
}

HttpRouter::Match HttpRouter::match(std::string_view method, std::string_view path) const {
  if (!methods_.empty() && std::find(methods_.begin(), methods_.end(), method) == methods_.end()) {
    return Match{nullptr, 405, "method not allowed"};
  }
  // The earliest matching route wins, so a duplicate added later is never reached. A known path
  // with an unrouted method falls through to otherwise_ or 404, not 405.
  for (const Route& r : routes_) {
    if (r.method == method && r.path == path) {
      return Match{r.handler.get(), 0, ""};
    }
  }
  if (otherwise_) {
    return Match{otherwise_.get(), 0, ""};
  }
  return Match{nullptr, 404, "no such path or method"};
}

HttpAnswer HttpRouter::handle(const HttpRequest& request, KeptConnection* worker) const {
  const Match m = match(request.method, request.path);
  return m.handler != nullptr ? m.handler->handle(request, worker) : refusal(m.status);
}
