#include "relay/relay_server.h"

#include "relay/connection_registry.h"
#include "relay/handshake_pool.h"
#include "relay/worker_pool.h"

#include "base/spc_error.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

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
// A connection over its address's cap is answered only if it says its
// first word (the TLS hello) at once and finishes its handshake soon: a
// client opens with its hello, and one that does not is not worth the wait.
constexpr auto kOverCapFirstBytes = std::chrono::milliseconds(250);
constexpr auto kOverCapHandshake = std::chrono::seconds(2);
// The over-cap line of the log: at most one per this interval.
constexpr auto kOverCapLogInterval = std::chrono::seconds(10);

}  // namespace

class Connection;

class RelayServer::Impl {
 public:
  Impl(const Settings& s, std::shared_ptr<const HttpRouter> routes, WorkerSetup setup)
      : settings(s),
        routes(std::move(routes)),
        setup(std::move(setup)),
        registry(s.max_connections, s.max_connections_per_client, RelayServer::FRESH_SHARE) {}

  void accept();
  bool stop();
  // Room for a new connection from address (on the I/O thread): closes one
  // waiting connection of whoever holds the most when the server is full
  // or fresh connections hold their whole share. False when full and none
  // can go for it (ConnectionRegistry::make_room).
  bool make_room(const std::string& address);
  // A connection over its address's cap: answered with 503 while few such
  // answers are under way, else closed at once; counted, and logged at
  // most once per interval (I/O thread).
  void over_cap(tcp::socket socket, const std::string& address);

  // Declared in this order so that connections still owned by pending
  // operations, destroyed with the I/O context, find the registry and the
  // TLS context alive.
  Settings settings;
  std::shared_ptr<const HttpRouter> routes;
  WorkerSetup setup;
  ConnectionRegistry registry;
  std::atomic<int> answering_over_cap{0};
  int over_cap_budget = 0;
  long over_cap_unlogged = 0;  // I/O thread only
  std::chrono::steady_clock::time_point over_cap_logged{};
  Counters counters;
  ssl::context tls{ssl::context::tls_server};
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::unique_ptr<WorkerPool> pool;
  // After the I/O context: its jobs hold connections whose sockets belong
  // to the context, so they go first.
  std::unique_ptr<HandshakePool> handshakes;
  std::thread io_thread;
  std::atomic<bool> stopping{false};
};

// One client connection: TLS handshake, then requests one after the other
// (keep-alive), each read under its deadlines. Lives in shared_ptrs held by
// the pending operation. It lives on the I/O thread, except during its TLS
// handshake, which runs on a lane of the handshake pool (its handlers bound
// to the lane, its socket still waited for by the I/O thread): every member
// is touched by one of the two at a time, and the handover in either
// direction is a post. A worker gets a copy of the request and posts the
// answer back.
class Connection : public std::enable_shared_from_this<Connection>, public ConnectionRegistry::Member {
 public:
  // from_balancer: the peer is a trusted balancer, whose connection starts
  // with a PROXY protocol header. over_cap: the address is at its cap, and
  // the connection only gets the 503 answer.
  Connection(RelayServer::Impl& server, tcp::socket socket, std::string address, bool from_balancer,
             bool over_cap)
      : server_(server),
        stream_(std::move(socket), server.tls),
        address_(std::move(address)),
        from_balancer_(from_balancer),
        over_cap_(over_cap),
        handshake_timer_(server.ioc) {
    if (over_cap_) {
      server_.registry.add_uncounted(this);
    } else {
      server_.registry.add(this, address_);
    }
  }
  ~Connection() {
    server_.registry.remove(this);
    if (over_cap_) {
      --server_.answering_over_cap;
    }
  }

  // The first bytes are read before the TLS handshake, all under the
  // handshake deadline: a balancer's PROXY header, or (from anyone else)
  // the start of the TLS handshake, checked for a header it may not send.
  void start() {
    const auto now = std::chrono::steady_clock::now();
    opened_ = now;
    phase_ = Phase::Prefix;
    deadline_ = now + (over_cap_ ? std::min<std::chrono::steady_clock::duration>(
                                       kOverCapHandshake, std::chrono::milliseconds(server_.settings.handshake_timeout_ms))
                                 : std::chrono::milliseconds(server_.settings.handshake_timeout_ms));
    lowest().expires_at(over_cap_ ? std::min(deadline_, now + kOverCapFirstBytes) : deadline_);
    read_prefix();
  }

  State state() const override {
    switch (phase_.load()) {
      case Phase::Prefix:
        return prefix_size_ == 0 ? State::Silent : State::Handshake;
      case Phase::Handshake:
        return State::Handshake;
      case Phase::Header:
        return completed_ > 0 ? State::KeptAlive : State::Fresh;
      default:
        return State::Busy;
    }
  }
  std::chrono::steady_clock::time_point since() const override {
    return phase_ == Phase::Header ? waiting_since_ : opened_;
  }

  // Closes the connection where it lives now (called on the I/O thread):
  // made room for another, or the server stops.
  void close_where_it_lives() {
    if (on_lane_) {
      net::post(*lane_, [self = shared_from_this()] {
        if (self->on_lane_) {
          self->close_here();
        } else {  // its handshake ended meanwhile
          net::post(self->server_.ioc, [self] { self->close_here(); });
        }
      });
      return;
    }
    close_here();
  }

  // The server stops: a connection that waits for a request or is reading
  // one is closed; one whose request is complete finishes it.
  void on_stop() {
    const Phase p = phase_;
    if (p == Phase::Prefix || p == Phase::Handshake || p == Phase::Header || p == Phase::Body) {
      close_where_it_lives();
    }
  }

 private:
  enum class Phase { Prefix, Handshake, Header, Body, Working, Writing, Closing };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void close_here() {
    beast::error_code ignored;
    handshake_timer_.cancel();
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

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
      if (!server_.registry.rebind(this, r.client)) {
        ++server_.counters.refused_over_cap;
        return;  // the client is at its cap
      }
      address_ = r.client;
    }
    handshake(r.length);
  }

  // The TLS handshake, given the bytes already read past `used`: handed to
  // a lane of the handshake pool, queued with the other handshakes of the
  // client's address, under what is left of the handshake deadline.
  void handshake(std::size_t used) {
    phase_ = Phase::Handshake;
    lowest().expires_never();
    lane_.emplace(server_.handshakes->lane(address_));
    on_lane_ = true;
    net::post(*lane_, [self = shared_from_this(), used] { self->start_handshake(used); });
  }

  // On the lane.
  void start_handshake(std::size_t used) {
    handshake_timer_.expires_at(deadline_);
    handshake_timer_.async_wait(net::bind_executor(*lane_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->handshake_done_) {
        ++self->server_.counters.closed_at_handshake_deadline;
        self->close_here();
      }
    }));
    stream_.async_handshake(ssl::stream_base::server, net::buffer(prefix_.data() + used, prefix_size_ - used),
                            net::bind_executor(*lane_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_handshake(ec);
                            }));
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

  // On the lane: the connection goes back to the I/O thread.
  void on_handshake(beast::error_code ec) {
    handshake_done_ = true;
    handshake_timer_.cancel();
    if (ec) {
      return;  // the socket closes with this object
    }
    ++server_.counters.handshakes;
    on_lane_ = false;
    net::post(server_.ioc, [self = shared_from_this()] { self->after_handshake(); });
  }

  void after_handshake() {
    if (over_cap_) {
      // The answer at once; what the client sends meanwhile is read and
      // dropped until it has read it.
      ++server_.counters.answered_over_cap;
      return write(server_.routes->refusal(503), true, true);
    }
    read_request();
  }

  void read_request() {
    if (server_.stopping) {
      return;
    }
    phase_ = Phase::Header;
    answering_head_ = false;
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
    const HttpRouter::Match route = server_.routes->match(std::string_view(req.method_string().data(), req.method_string().size()),
                                                          std::string_view(path.data(), path.size()));
    if (route.handler == nullptr) {
      return refuse(route.status, route.reason);
    }
    handler_ = route.handler;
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
      server_.registry.served_first(this);
    }
    serve();
  }

  // The routed request, run on a worker. The worker keeps no reference
  // once the answer is posted back, so the connection always ends on the
  // I/O thread.
  void serve() {
    const auto& req = parser_->get();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.path = r.target.substr(0, r.target.find('?'));
    r.cookie = std::string(req[http::field::cookie]);
    r.origin = std::string(req[http::field::origin]);
    r.host = std::string(req[http::field::host]);
    r.content_type = std::string(req[http::field::content_type]);
    r.body = req.body();
    r.client_host = QString::fromStdString(address_);
    answering_head_ = req.method() == http::verb::head;
    auto job = [server = &server_, handler = handler_, self = shared_from_this(),
                r = std::move(r)](KeptConnection* worker) mutable {
      HttpAnswer answer;
      try {
        answer = handler->handle(r, worker);
      } catch (...) {
        answer = server->routes->refusal(500);
      }
      Connection* c = self.get();
      net::post(server->ioc, [self = std::move(self), c, answer = std::move(answer)]() mutable {
        (void)self;
        c->write(std::move(answer), false, false);
      });
    };
    if (!server_.pool->submit(std::move(job))) {
      return;  // stopping: the request is not run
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
    write(server_.routes->refusal(status), true, true);
  }

  void write(HttpAnswer answer, bool close_after, bool unread_input) {
    const bool keep_alive =
        !close_after && !server_.stopping && parser_ && parser_->is_done() && parser_->get().keep_alive();
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    response_.emplace(static_cast<http::status>(answer.status), version);
    response_->set(http::field::content_type, answer.content_type);
    response_->set(http::field::strict_transport_security, kHsts);
    for (const auto& [name, value] : answer.headers) {
      response_->insert(name, value);
    }
    response_->keep_alive(keep_alive);
    response_->body() = std::move(answer.body);
    response_->prepare_payload();
    if (answering_head_) {
      response_->body().clear();  // the length stays that of the page
    }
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
  const bool from_balancer_;
  const bool over_cap_;
  std::array<unsigned char, 1024> prefix_{};  // bytes read before TLS
  std::size_t prefix_size_ = 0;
  const HttpHandler* handler_ = nullptr;  // of the request being read; owned by the routes
  bool answering_head_ = false;           // a routed HEAD: its answer goes without its body
  long completed_ = 0;  // requests read whole
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline_;  // of the handshake
  // Since when it has waited for a request (kept alive, or after its
  // handshake).
  std::chrono::steady_clock::time_point waiting_since_ = std::chrono::steady_clock::now();
  // The handshake's lane, its deadline and whether the lane has the
  // connection now (set before the handover each way).
  std::optional<HandshakePool::Executor> lane_;
  net::steady_timer handshake_timer_;
  bool handshake_done_ = false;  // lane only
  std::atomic<bool> on_lane_{false};
  beast::flat_buffer buffer_{16 * 1024};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response<http::empty_body>> continue_;
  std::atomic<Phase> phase_{Phase::Prefix};
  std::array<char, 16 * 1024> drain_buffer_{};
  std::size_t drained_ = 0;
};

bool RelayServer::Impl::make_room(const std::string& address) {
  std::shared_ptr<Connection> victim;
  ConnectionRegistry::Member* chosen = nullptr;
  // A connection ending on another thread has no owner left: it is passed
  // over, as it leaves anyway.
  const ConnectionRegistry::Room room =
      registry.make_room(address, &chosen, [&victim](ConnectionRegistry::Member* m) {
    auto p = static_cast<Connection*>(m)->weak_from_this().lock();
    if (!p) {
      return false;
    }
    victim = std::move(p);
    return true;
  });
  if (room == ConnectionRegistry::Room::None) {
    return false;
  }
  if (room == ConnectionRegistry::Room::Made) {
    ++counters.closed_to_make_room;
    victim->close_where_it_lives();
  }
  return true;
}

void RelayServer::Impl::over_cap(tcp::socket socket, const std::string& address) {
  ++counters.refused_over_cap;
  ++over_cap_unlogged;
  const auto now = std::chrono::steady_clock::now();
  if (settings.log && now - over_cap_logged >= kOverCapLogInterval) {
    settings.log(QStringLiteral("connections-over-cap client=%1 max_connections_per_client=%2 refused=%3")
                     .arg(QString::fromStdString(address))
                     .arg(settings.max_connections_per_client)
                     .arg(over_cap_unlogged));
    over_cap_logged = now;
    over_cap_unlogged = 0;
  }
  if (answering_over_cap.load() >= over_cap_budget) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  ++answering_over_cap;
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Connection>(*this, std::move(socket), address, false, true)->start();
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
    if (addr_ec) {
      ++counters.refused_over_cap;
      beast::error_code ignored;
      socket.close(ignored);
    } else if (!from_balancer && registry.at_cap(address)) {
      over_cap(std::move(socket), address);
    } else if (!make_room(address)) {
      // Full, and no connection can go for this one (busy with a request,
      // or its own address's handshakes).
      ++counters.refused_over_cap;
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), addr_ec);  // small answers, no delayed ACK
      std::make_shared<Connection>(*this, std::move(socket), address, from_balancer, false)->start();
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
    registry.for_each([&open](ConnectionRegistry::Member* m) {
      // A connection being destroyed elsewhere has no owner left.
      if (auto p = static_cast<Connection*>(m)->weak_from_this().lock()) {
        open.push_back(std::move(p));
      }
    });
    for (const auto& c : open) {
      c->on_stop();
    }
  });
  // Requests already handed over run to the end, within the drain time;
  // their answers are posted to the I/O thread, which is still running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.drain_timeout_ms);
  const bool drained = pool->finish(std::chrono::milliseconds(settings.drain_timeout_ms));
  registry.wait_empty(std::max(deadline, std::chrono::steady_clock::now() + kShutdownTime));
  work.reset();
  ioc.stop();
  if (io_thread.joinable()) {
    io_thread.join();
  }
  handshakes->stop();
  return drained;
}

RelayServer::RelayServer(const Settings& settings, std::shared_ptr<const HttpRouter> routes, WorkerSetup worker_setup)
    : impl_(std::make_unique<Impl>(settings, std::move(routes), std::move(worker_setup))),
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
  impl_->handshakes = std::make_unique<HandshakePool>(s.handshake_threads);
  // Answers to connections over their address's cap: a few at a time, each
  // a handshake on the pool.
  impl_->over_cap_budget = std::max(4, 2 * impl_->handshakes->threads());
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

const RelayServer::Counters& RelayServer::counters() const { return impl_->counters; }

int RelayServer::open_connections() const { return impl_->registry.size(); }

int RelayServer::handshake_threads() const { return impl_->handshakes ? impl_->handshakes->threads() : 0; }
