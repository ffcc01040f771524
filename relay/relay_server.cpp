#include "relay/relay_server.h"

#include "relay/worker_pool.h"

#include <QJsonDocument>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

const char* const kJson = "application/json; charset=utf-8";
const char* const kText = "text/plain; charset=utf-8";

// TLS 1.2: forward secrecy and authenticated encryption only (ECDHE with
// AES-GCM or ChaCha20-Poly1305). TLS 1.3 keeps OpenSSL's own suites, all
// of which are AEAD.
const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Every answer, of both listeners: browsers that have seen the relay over
// HTTPS never try it over plain HTTP for a year.
const char* const kHsts = "max-age=31536000";

constexpr std::size_t kHeaderLimit = 8 * 1024;
// After a refusal with the request still arriving, this much more is read
// and dropped (for at most kLingerTime) before the socket is closed, so
// that the client reads the answer instead of a connection reset.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kShutdownTime = std::chrono::seconds(1);

std::string error_body(const QString& msg) {
  return QJsonDocument(refusal(msg)).toJson(QJsonDocument::Compact).toStdString();
}

QString status_text(int status) {
  switch (status) {
    case 413:
      return QStringLiteral("요청 본문이 너무 큽니다.");
    case 404:
      return QStringLiteral("없는 경로입니다. 요청은 %1 로 보내야 합니다.").arg(QLatin1String(RelayServer::PATH));
    default:
      return QStringLiteral("잘못된 요청입니다 (HTTP %1).").arg(status);
  }
}

}  // namespace

class Connection;

class RelayServer::Impl {
 public:
  Impl(const Settings& s, Handler handler, WorkerSetup setup)
      : settings(s), handler(std::move(handler)), setup(std::move(setup)) {}

  void accept();
  bool stop();
  // Bookkeeping of open connections, on the I/O thread.
  void opened(Connection* c, const std::string& address);
  void closed(Connection* c, const std::string& address);
  // The connection turns out to be a client's behind a balancer: it counts
  // for that client from now on. False when the client is at its cap.
  bool rebind(const std::string& from, const std::string& to);
  // A connection's first request is complete.
  void served_first(Connection* c);
  // Room for a new connection: closes one waiting connection when the
  // server is full or fresh connections hold their whole share. False when
  // full and none can go (every connection is busy with a request).
  bool make_room();

  // Declared in this order so that connections still owned by pending
  // operations, destroyed with the I/O context, find the registry and the
  // TLS context alive.
  Settings settings;
  Handler handler;
  WorkerSetup setup;
  std::mutex registry_mutex;
  std::set<Connection*> connections;
  std::map<std::string, int> per_client;
  int fresh = 0;  // open connections that have not completed a request
  std::condition_variable all_closed;
  Counters counters;
  ssl::context tls{ssl::context::tls_server};
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::unique_ptr<WorkerPool> pool;
  std::thread io_thread;
  bool stopping = false;  // I/O thread only
};

// One client connection: TLS handshake, then requests one after the other
// (keep-alive), each read under its deadlines. Lives in shared_ptrs held by
// the pending operation; all its members are touched on the I/O thread
// only (a worker gets a copy of the request and posts the answer back).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // from_balancer: the peer is a trusted balancer, whose connection starts
  // with a PROXY protocol header.
  Connection(RelayServer::Impl& server, tcp::socket socket, std::string address, bool from_balancer)
      : server_(server),
        stream_(std::move(socket), server.tls),
        address_(std::move(address)),
        from_balancer_(from_balancer) {
    server_.opened(this, address_);
  }
  ~Connection() { server_.closed(this, address_); }

  long completed() const { return completed_; }

  // The first bytes are read before the TLS handshake, all under the
  // handshake deadline: a balancer's PROXY header, or (from anyone else)
  // the start of the TLS handshake, checked for a header it may not send.
  void start() {
    phase_ = Phase::Handshake;
    lowest().expires_after(std::chrono::milliseconds(server_.settings.handshake_timeout_ms));
    read_prefix();
  }

  // Closed to make room for another connection (on the I/O thread).
  void evict() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  // Waiting for a request: in its handshake or between requests.
  bool waiting() const { return phase_ == Phase::Handshake || phase_ == Phase::Header; }

  // The server stops: a connection that waits for a request or is reading
  // one is closed; one whose request is complete finishes it.
  void on_stop() {
    if (phase_ == Phase::Handshake || phase_ == Phase::Header || phase_ == Phase::Body) {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
      lowest().close();
    }
  }

 private:
  enum class Phase { Handshake, Header, Body, Working, Writing, Closing };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void read_prefix() {
    lowest().async_read_some(net::buffer(prefix_.data() + prefix_size_, prefix_.size() - prefix_size_),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               self->on_prefix(ec, n);
                             });
  }

  void on_prefix(beast::error_code ec, std::size_t n) {
    if (ec) {
      if (ec == beast::error::timeout) {
        ++server_.counters.closed_at_handshake_deadline;
      }
      return;
    }
    prefix_size_ += n;
    if (!from_balancer_) {
      if (proxy_header::starts_like_header(prefix_.data(), prefix_size_)) {
        if (prefix_size_ < 6) {
          return read_prefix();  // too few bytes to tell
        }
        return refuse_header("not in trusted_proxies");
      }
      return handshake(0);
    }
    const proxy_header::Result r = proxy_header::parse(prefix_.data(), prefix_size_);
    if (r.status == proxy_header::Status::Incomplete) {
      if (prefix_size_ == prefix_.size()) {
        return refuse_header("header too long");
      }
      return read_prefix();
    }
    if (r.status == proxy_header::Status::Bad) {
      return refuse_header(r.error.toLatin1().constData());
    }
    if (!r.client.empty() && r.client != address_) {
      if (!server_.rebind(address_, r.client)) {
        ++server_.counters.refused_over_cap;
        return;  // the client is at its cap
      }
      address_ = r.client;
    }
    handshake(r.length);
  }

  // The TLS handshake, given the bytes already read past `used`.
  void handshake(std::size_t used) {
    stream_.async_handshake(ssl::stream_base::server, net::buffer(prefix_.data() + used, prefix_size_ - used),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_handshake(ec);
                            });
  }

  // A PROXY header where none may come, or a bad one from a balancer: the
  // connection closes, with one line naming the sender.
  void refuse_header(const char* reason) {
    ++server_.counters.proxy_headers_refused;
    if (server_.settings.log) {
      server_.settings.log(QStringLiteral("proxy-header-refused client=%1 reason=\"%2\"")
                               .arg(QString::fromStdString(address_), QLatin1String(reason)));
    }
  }

  void on_handshake(beast::error_code ec) {
    if (ec) {
      if (ec == beast::error::timeout) {
        ++server_.counters.closed_at_handshake_deadline;
      }
      return;  // the socket closes with this object
    }
    read_request();
  }

  void read_request() {
    if (server_.stopping) {
      return;
    }
    phase_ = Phase::Header;
    waiting_since_ = std::chrono::steady_clock::now();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(static_cast<std::uint64_t>(server_.settings.max_body));
    lowest().expires_after(std::chrono::milliseconds(server_.settings.header_timeout_ms));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      ++server_.counters.closed_at_header_deadline;
      return;
    }
    if (ec == http::error::body_limit) {
      return refuse(413, "body over max_body");
    }
    if (ec == http::error::header_limit) {
      return refuse(400, "header too large");
    }
    if (ec) {
      // The client went away between requests, or sent something that is
      // not HTTP: nothing to answer to a partial or garbled request line
      // beyond a plain refusal when the connection is still usable.
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == ssl::error::stream_truncated ||
          ec == net::error::operation_aborted || ec == net::error::connection_reset) {
        return;
      }
      return refuse(400, "malformed request");
    }
    const auto& req = parser_->get();
    const beast::string_view target = req.target();
    const beast::string_view path = target.substr(0, target.find('?'));
    if (server_.settings.pages) {
      if (req.method() != http::verb::get && req.method() != http::verb::head && req.method() != http::verb::post) {
        return refuse(405, "method not allowed");
      }
      return read_body();
    }
    if (req.method() == http::verb::get && path == RelayServer::HEALTH_PATH) {
      return check_health();
    }
    if (req.method() != http::verb::post || path != RelayServer::PATH) {
      return refuse(404, "no such path or method");
    }
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      continue_.emplace(http::status::continue_, req.version());
      phase_ = Phase::Writing;
      lowest().expires_after(std::chrono::milliseconds(server_.settings.write_timeout_ms));
      http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code e, std::size_t) {
        if (!e) {
          self->read_body();
        }
      });
      return;
    }
    read_body();
  }

  void read_body() {
    phase_ = Phase::Body;
    lowest().expires_after(std::chrono::milliseconds(server_.settings.body_timeout_ms));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_body(ec);
    });
  }

  void on_body(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      ++server_.counters.closed_at_body_deadline;
      return;
    }
    if (ec == http::error::body_limit) {
      return refuse(413, "body over max_body");
    }
    if (ec) {
      return;
    }
    phase_ = Phase::Working;
    lowest().expires_never();
    ++server_.counters.requests;
    if (completed_++ == 0) {
      server_.served_first(this);
    }
    if (server_.settings.pages) {
      return serve_page();
    }
    const auto& req = parser_->get();
    RelayRequest r;
    r.body = QByteArray::fromStdString(req.body());
    r.content_type = QString::fromStdString(std::string(req[http::field::content_type]));
    r.client_host = QString::fromStdString(address_);
    // The worker keeps no reference once the answer is posted back, so the
    // connection always ends on the I/O thread.
    auto job = [server = &server_, self = shared_from_this(),
                r = std::move(r)](KeptConnection* worker) mutable {
      QByteArray answer;
      int status = 200;
      try {
        answer = server->handler(r, worker);
      } catch (...) {
        status = 500;
        answer = QByteArray::fromStdString(error_body(QStringLiteral("중계 서버 내부 오류입니다.")));
      }
      Connection* c = self.get();
      net::post(server->ioc, [self = std::move(self), c, status, answer = std::move(answer)]() {
        (void)self;
        c->write(status, answer.toStdString(), false, false);
      });
    };
    if (!server_.pool->submit(std::move(job))) {
      // Stopping: the request is not run.
      return;
    }
  }

  // A request to the web pages, run on a worker like an API request.
  void serve_page() {
    const auto& req = parser_->get();
    RelayServer::PageRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.cookie = std::string(req[http::field::cookie]);
    r.origin = std::string(req[http::field::origin]);
    r.host = std::string(req[http::field::host]);
    r.content_type = std::string(req[http::field::content_type]);
    r.body = req.body();
    r.client_host = QString::fromStdString(address_);
    const bool head = req.method() == http::verb::head;
    auto job = [server = &server_, self = shared_from_this(), r = std::move(r), head](KeptConnection* worker) mutable {
      RelayServer::PageAnswer answer;
      try {
        answer = server->settings.pages(r, worker);
      } catch (...) {
        answer = RelayServer::PageAnswer{};
        answer.status = 500;
        answer.content_type = kText;
        answer.body = "500";
      }
      Connection* c = self.get();
      net::post(server->ioc, [self = std::move(self), c, head, answer = std::move(answer)]() mutable {
        (void)self;
        c->write_page(std::move(answer), head);
      });
    };
    if (!server_.pool->submit(std::move(job))) {
      return;  // stopping
    }
  }

  void write_page(RelayServer::PageAnswer answer, bool head) {
    const bool keep_alive = !server_.stopping && parser_ && parser_->is_done() && parser_->get().keep_alive();
    response_.emplace(static_cast<http::status>(answer.status), parser_->get().version());
    response_->set(http::field::content_type, answer.content_type);
    response_->set(http::field::strict_transport_security, kHsts);
    for (const auto& [name, value] : answer.headers) {
      response_->insert(name, value);
    }
    response_->keep_alive(keep_alive);
    response_->body() = std::move(answer.body);
    response_->prepare_payload();
    if (head) {
      response_->body().clear();  // the length stays that of the page
    }
    phase_ = Phase::Writing;
    lowest().expires_after(std::chrono::milliseconds(server_.settings.write_timeout_ms));
    http::async_write(stream_, *response_, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      if (ec) {
        return;
      }
      if (keep_alive) {
        self->read_request();
      } else {
        self->shut_down();
      }
    });
  }

  // GET /healthz: asked on a worker (its database connection), answered
  // with 200 "ok" or 503 and nothing else; no key, no log line.
  void check_health() {
    phase_ = Phase::Working;
    lowest().expires_never();
    auto job = [server = &server_, self = shared_from_this()](KeptConnection* worker) mutable {
      bool ok = false;
      try {
        ok = !server->settings.health || server->settings.health(worker);
      } catch (...) {
        ok = false;
      }
      Connection* c = self.get();
      net::post(server->ioc, [self = std::move(self), c, ok]() {
        (void)self;
        c->write(ok ? 200 : 503, ok ? "ok" : "", false, false, kText);
      });
    };
    if (!server_.pool->submit(std::move(job))) {
      return;  // stopping
    }
  }

  // Answers from the HTTP layer itself; the rest of the request, if any, is
  // not read, so the connection closes after the answer.
  void refuse(int status, const char* reason) {
    if (server_.settings.log) {
      server_.settings.log(QStringLiteral("request client=%1 action=- test_mode=- outcome=refused status=%2 reason=\"%3\"")
                               .arg(QString::fromStdString(address_))
                               .arg(status)
                               .arg(QLatin1String(reason)));
    }
    if (server_.settings.pages) {
      write(status, std::to_string(status), true, true, kText);
      return;
    }
    write(status, error_body(status_text(status)), true, true);
  }

  void write(int status, std::string body, bool close_after, bool unread_input, const char* content_type = kJson) {
    const bool keep_alive =
        !close_after && !server_.stopping && parser_ && parser_->is_done() && parser_->get().keep_alive();
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    response_.emplace(static_cast<http::status>(status), version);
    response_->set(http::field::content_type, content_type);
    response_->set(http::field::strict_transport_security, kHsts);
    response_->keep_alive(keep_alive);
    response_->body() = std::move(body);
    response_->prepare_payload();
    phase_ = Phase::Writing;
    lowest().expires_after(std::chrono::milliseconds(server_.settings.write_timeout_ms));
    http::async_write(stream_, *response_,
                      [self = shared_from_this(), keep_alive, unread_input](beast::error_code ec, std::size_t) {
                        if (ec) {
                          return;
                        }
                        if (unread_input) {
                          self->linger();
                        } else if (keep_alive) {
                          self->read_request();
                        } else {
                          self->shut_down();
                        }
                      });
  }

  // Ends TLS politely; a client that does not answer the close alert is cut
  // off after a second.
  void shut_down() {
    phase_ = Phase::Closing;
    lowest().expires_after(kShutdownTime);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  // Stops sending and drops what the client still sends for a while, so
  // that the answer is read before the connection closes.
  void linger() {
    phase_ = Phase::Closing;
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest().expires_after(kLingerTime);
    drain();
  }

  void drain() {
    lowest().async_read_some(net::buffer(drain_buffer_),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               self->drained_ += n;
                               if (!ec && self->drained_ < kLingerBytes) {
                                 self->drain();
                               }
                             });
  }

  RelayServer::Impl& server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  std::string address_;  // the client's: the peer's, or the one its balancer names
  bool from_balancer_;
  std::array<unsigned char, 1024> prefix_{};  // bytes read before TLS
  std::size_t prefix_size_ = 0;
  long completed_ = 0;  // requests read whole
  // Since when it has waited without a request (open, or kept alive).
  std::chrono::steady_clock::time_point waiting_since_ = std::chrono::steady_clock::now();
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response<http::empty_body>> continue_;
  Phase phase_ = Phase::Handshake;
  std::array<char, 16 * 1024> drain_buffer_{};
  std::size_t drained_ = 0;

  friend class RelayServer::Impl;
};

void RelayServer::Impl::opened(Connection* c, const std::string& address) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  connections.insert(c);
  ++per_client[address];
  ++fresh;
}

void RelayServer::Impl::served_first(Connection*) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  --fresh;
}

bool RelayServer::Impl::make_room() {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    const bool full = static_cast<int>(connections.size()) >= settings.max_connections;
    const bool fresh_full =
        fresh >= std::max(1, settings.max_connections * RelayServer::FRESH_SHARE / 100);
    if (!full && !fresh_full) {
      return true;
    }
    // Full: a kept-alive connection idle between requests goes first, then
    // the oldest that never sent a request. Fresh ones over their share:
    // the oldest fresh one.
    Connection* idle_kept = nullptr;
    Connection* oldest_fresh = nullptr;
    for (Connection* c : connections) {
      if (!c->waiting()) {
        continue;
      }
      if (c->completed() > 0) {
        if (full && (idle_kept == nullptr || c->waiting_since_ < idle_kept->waiting_since_)) {
          idle_kept = c;
        }
      } else if (oldest_fresh == nullptr || c->waiting_since_ < oldest_fresh->waiting_since_) {
        oldest_fresh = c;
      }
    }
    Connection* chosen = idle_kept != nullptr ? idle_kept : oldest_fresh;
    if (chosen != nullptr) {
      victim = chosen->weak_from_this().lock();
    }
    if (!victim) {
      return !full;  // nothing to close: over the fresh share only is no reason to refuse
    }
  }
  ++counters.closed_to_make_room;
  victim->evict();
  return true;
}

void RelayServer::Impl::closed(Connection* c, const std::string& address) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  connections.erase(c);
  if (c->completed() == 0) {
    --fresh;
  }
  if (--per_client[address] <= 0) {
    per_client.erase(address);
  }
  if (connections.empty()) {
    all_closed.notify_all();
  }
}

bool RelayServer::Impl::rebind(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  const auto it = per_client.find(to);
  if (it != per_client.end() && it->second >= settings.max_connections_per_client) {
    return false;
  }
  ++per_client[to];
  if (--per_client[from] <= 0) {
    per_client.erase(from);
  }
  return true;
}

void RelayServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || stopping) {
        return;
      }
      // Out of file descriptors or a connection gone before it was taken:
      // try again shortly instead of spinning.
      auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    ++counters.accepted;
    beast::error_code addr_ec;
    const net::ip::address peer = socket.remote_endpoint(addr_ec).address();
    const std::string address = peer.to_string();
    // A balancer carries many clients: their own addresses are capped once
    // its header has named them.
    const bool from_balancer = !addr_ec && settings.trusted_proxies.contains(peer);
    bool over = false;
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      const auto it = per_client.find(address);
      over = !from_balancer && it != per_client.end() && it->second >= settings.max_connections_per_client;
    }
    // Over the overall cap a waiting connection makes room; refused only
    // when every open connection is busy with a request.
    over = over || !make_room();
    if (addr_ec || over) {
      ++counters.refused_over_cap;
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), addr_ec);  // small answers, no delayed ACK
      std::make_shared<Connection>(*this, std::move(socket), address, from_balancer)->start();
    }
    accept();
  });
}

bool RelayServer::Impl::stop() {
  net::post(ioc, [this] {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> lock(registry_mutex);
      for (Connection* c : connections) {
        // A connection being destroyed elsewhere has no owner left.
        if (auto p = c->weak_from_this().lock()) {
          open.push_back(std::move(p));
        }
      }
    }
    for (const auto& c : open) {
      c->on_stop();
    }
  });
  // Requests already handed over run to the end, within the drain time;
  // their answers are posted to the I/O thread, which is still running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.drain_timeout_ms);
  const bool drained = pool->finish(std::chrono::milliseconds(settings.drain_timeout_ms));
  {
    std::unique_lock<std::mutex> lock(registry_mutex);
    all_closed.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + kShutdownTime),
                          [this] { return connections.empty(); });
  }
  work.reset();
  ioc.stop();
  if (io_thread.joinable()) {
    io_thread.join();
  }
  return drained;
}

RelayServer::RelayServer(const Settings& settings, Handler handler, WorkerSetup worker_setup)
    : impl_(std::make_unique<Impl>(settings, std::move(handler), std::move(worker_setup))),
      host_(settings.host) {}

RelayServer::~RelayServer() { stop(); }

void RelayServer::start() {
  Settings& s = impl_->settings;
  ssl::context& tls = impl_->tls;
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                  ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(tls.native_handle(), kTls12Ciphers);
  // A client may not make the server redo the handshake on an open connection.
  SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
  beast::error_code ec;
  tls.use_certificate_chain_file(s.cert.toStdString(), ec);
  if (!ec) {
    tls.use_private_key_file(s.key.toStdString(), ssl::context::pem, ec);
  }
  if (ec || SSL_CTX_check_private_key(tls.native_handle()) != 1) {
    throw SpcError(QStringLiteral("인증서 또는 개인 키를 읽을 수 없습니다: %1, %2").arg(s.cert, s.key));
  }

  const auto bind_error = [&s] {
    return SpcError(QStringLiteral("%1:%2 에서 연결을 받을 수 없습니다.").arg(s.host).arg(s.port));
  };
  const net::ip::address address = net::ip::make_address(s.host.toStdString(), ec);
  if (ec) {
    throw bind_error();
  }
  tcp::acceptor& acceptor = impl_->acceptor;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw bind_error();
  }
  port_ = acceptor.local_endpoint().port();

  impl_->pool = std::make_unique<WorkerPool>(s.threads, impl_->setup);
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->accept();
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
}

bool RelayServer::stop() {
  if (!impl_ || !impl_->pool) {
    return true;
  }
  if (!impl_->stop()) {
    // Worker threads still run a request: the pool stays to the end of
    // the process, which its caller ends now.
    (void)impl_->pool.release();
    return false;
  }
  impl_->pool.reset();
  return true;
}

QString RelayServer::base_url() const {
  QString host = host_;
  if (host == QLatin1String("0.0.0.0")) {
    host = QStringLiteral("127.0.0.1");
  }
  return QStringLiteral("https://%1:%2/").arg(host).arg(port_);
}

QString RelayServer::url() const {
  QString host = host_;
  if (host == QLatin1String("0.0.0.0")) {
    host = QStringLiteral("127.0.0.1");
  }
  return QStringLiteral("https://%1:%2%3").arg(host).arg(port_).arg(QLatin1String(PATH));
}

const RelayServer::Counters& RelayServer::counters() const { return impl_->counters; }

int RelayServer::open_connections() const {
  std::lock_guard<std::mutex> lock(impl_->registry_mutex);
  return static_cast<int>(impl_->connections.size());
}
