#pragma once

#include "relay/proxy_header.h"
#include "relay/relay_service.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The HTTPS side of the relay: TLS only (1.2 with ECDHE and AEAD ciphers,
// and 1.3), one endpoint (POST /api/spc_api.php), request bodies bounded in
// size. Every answer, refusals of the HTTP layer included, is a JSON object
// {ok, msg, data}. With Settings::pages set it is instead the listener of
// the web pages: every GET, HEAD and POST goes to that handler, and the
// HTTP layer's own refusals are plain text.
//
// Threads: one I/O thread accepts connections and reads requests without
// blocking, each phase under a deadline of its own, and writes the answers;
// open connections are capped overall and per client address, and when
// the server is full, room is made at the cost of the address holding the
// most (ConnectionRegistry). The TLS handshakes, the CPU-heavy part of a
// connection, run on a pool of handshake threads sized from the cores,
// fair between client addresses (HandshakePool): neither the accept of a
// new connection nor a request on an open one waits behind others'
// handshakes. Only a complete request goes to the fixed pool of worker
// threads, which run the handler; the answer is written back by the I/O
// thread. A slow or silent client therefore holds a connection slot until
// its deadline, never a worker.
class RelayServer {
 public:
  // A request to the web pages' listener: any path, GET or POST.
  struct PageRequest {
    std::string method;  // "GET", "HEAD" or "POST"
    std::string target;  // path and query, as sent
    std::string cookie;
    std::string origin;  // the Origin header, empty when absent
    std::string host;    // the Host header
    std::string content_type;
    std::string body;
    QString client_host;
  };
  struct PageAnswer {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // further header fields
    std::string body;
  };
  // Set for the web pages' listener: every GET, HEAD and POST goes here
  // (on a worker thread) instead of to the API endpoint.
  using PageHandler = std::function<PageAnswer(const PageRequest&, KeptConnection* worker)>;

  struct Settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;  // 0: any free port
    QString cert;  // PEM files
    QString key;
    int threads = 8;
    int max_body = 64 * 1024;
    // Threads for the TLS handshakes; 0: one per core.
    int handshake_threads = 0;
    // Open connections, all clients. When full, a new connection makes
    // room by closing a waiting one of the address that holds the most
    // (ConnectionRegistry: kept-alive ones between requests first, then
    // those that never sent a request); and connections that never sent a
    // complete request may hold at most FRESH_SHARE percent of it, so that
    // a crowd of idle connections cannot shut out clients that use theirs.
    int max_connections = 512;
    // Open connections of one address. One more is answered with 503 and
    // the relay's text (a few such answers at a time), then closed.
    int max_connections_per_client = 64;
    int handshake_timeout_ms = 5000;     // TCP accept to the end of the TLS handshake
    int header_timeout_ms = 5000;        // wait for a request and read its header
    int body_timeout_ms = 10000;         // read the body once the header is in
    int write_timeout_ms = 10000;        // write the answer
    // On stop, how long requests already read may take to finish and be
    // answered before the server gives up on them.
    int drain_timeout_ms = 10000;
    // Balancers whose connections start with a PROXY protocol header
    // (versions 1 and 2) naming the client: its address then counts for
    // the caps, the log and the stored hosts. A header from any other
    // address is refused with a log line.
    proxy_header::Trusted trusted_proxies;
    // GET /healthz (no key): 200 "ok" when this answers true on a worker
    // (the relay reaches its database), 503 otherwise. Unset: always ok.
    std::function<bool(KeptConnection* worker)> health;
    // One line per request the HTTP layer refuses itself (wrong path, body
    // too large, malformed request); never a field value.
    std::function<void(const QString& line)> log;
    // The web pages instead of the API (a listener of its own).
    PageHandler pages;
  };
  // The JSON answer to one request; runs on a worker thread, with what the
  // worker setup gave that thread (null without one).
  using Handler = std::function<QByteArray(const RelayRequest&, KeptConnection* worker)>;
  // Called once on each worker thread when it starts; what it returns lives
  // on that thread until the thread ends (the service's database connection
  // of the worker).
  using WorkerSetup = std::function<std::shared_ptr<KeptConnection>()>;

  static constexpr int FRESH_SHARE = 75;
  static constexpr const char* PATH = "/api/spc_api.php";
  static constexpr const char* HEALTH_PATH = "/healthz";

  // What happened to connections so far (for the log and for tests).
  struct Counters {
    std::atomic<long> accepted{0};
    std::atomic<long> refused_over_cap{0};
    std::atomic<long> closed_at_handshake_deadline{0};
    std::atomic<long> closed_at_header_deadline{0};
    std::atomic<long> closed_at_body_deadline{0};
    std::atomic<long> requests{0};
    std::atomic<long> proxy_headers_refused{0};
    std::atomic<long> closed_to_make_room{0};
    std::atomic<long> handshakes{0};         // TLS handshakes completed
    std::atomic<long> answered_over_cap{0};  // of refused_over_cap, those answered with 503
  };

  RelayServer(const Settings& settings, Handler handler, WorkerSetup worker_setup = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and starts serving on threads of its own. Throws SpcError when
  // the certificate cannot be loaded or the address cannot be bound.
  void start();
  // Stops accepting, closes the connections that wait for or are still
  // sending a request (kept-alive ones between requests among them), lets
  // the requests already complete finish and their answers be written, all
  // within drain_timeout_ms, then ends the worker threads. Returns false
  // when requests were still running at the end of the drain time (their
  // worker threads are left to the process's end). Safe to call twice.
  bool stop();
  int port() const { return port_; }
  // https://<host>:<port>/api/spc_api.php
  QString url() const;
  // https://<host>:<port>/
  QString base_url() const;
  const Counters& counters() const;
  // Connections open right now.
  int open_connections() const;
  // Threads of the handshake pool (once started).
  int handshake_threads() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
  QString host_;
  int port_ = 0;
};
