#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KeptConnection;

// One request as the HTTP layer read it, whole, and the answer to it: what
// the relay's listeners (the API and the web pages) pass to their handlers.
struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ... as sent
  std::string target;  // path and query, as sent
  std::string path;    // the target up to its '?'
  std::string cookie;
  std::string origin;  // the Origin header, empty when absent
  std::string host;    // the Host header
  std::string content_type;
  std::string body;
  QString client_host;  // the client's address (the one its balancer names)
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // further header fields
  std::string body;
};

// Answers requests. Threads: handle() runs on the listener's worker
// threads, many at once; worker is what the worker setup gave the thread
// (its database connection), null without one.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual HttpAnswer handle(const HttpRequest& request, KeptConnection* worker) const = 0;
};

// A handler made of a function.
class HttpFunction : public HttpHandler {
 public:
  using Function = std::function<HttpAnswer(const HttpRequest&, KeptConnection*)>;
  explicit HttpFunction(Function f) : f_(std::move(f)) {}
  HttpAnswer handle(const HttpRequest& request, KeptConnection* worker) const override { return f_(request, worker); }

 private:
  Function f_;
};

inline std::shared_ptr<const HttpHandler> http_function(HttpFunction::Function f) {
  return std::make_shared<HttpFunction>(std::move(f));
}
