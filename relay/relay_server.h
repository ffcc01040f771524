#pragma once

#include "relay/http_router.h"
#include "relay/proxy_header.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class KeptConnection;

// The HTTPS side of the relay: TLS only (1.2 with ECDHE and AEAD ciphers,
// and 1.3), request bodies bounded in size. What is answered where is the
// router's (relay_routes: the API listener, the web pages' listener); the
// server keeps the connections, their caps and deadlines, and the drain.
//
// Threads: one I/O thread accepts connections and reads requests without
// blocking, each phase under a deadline of its own, and writes the answers;
// open connections are capped overall and per client address, and when
// the server is full, room is made at the cost of the address holding the
// most (ConnectionRegistry). The TLS handshakes, the CPU-heavy part of a
// connection, run on a pool of handshake threads sized from the cores,
// fair between client addresses (HandshakePool): neither the accept of a
// new connection nor a request on an open one waits behind others'
// handshakes. A request's header is routed at once (a refused one is
// answered without reading its body); only a complete routed request goes
// to the fixed pool of worker threads, which run its handler; the answer is
// written back by the I/O thread. A slow or silent client therefore holds
// a connection slot until its deadline, never a worker.
class RelayServer {
 public:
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
    // One line per request the HTTP layer refuses itself (no route, body
    // too large, malformed request); never a field value.
    std::function<void(const QString& line)> log;
  };
  // Called once on each worker thread when it starts; what it returns lives
  // on that thread until the thread ends (the service's database connection
  // of the worker).
  using WorkerSetup = std::function<std::shared_ptr<KeptConnection>()>;

  static constexpr int FRESH_SHARE = 75;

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

  // routes: what is answered where, and how refusals are worded.
  RelayServer(const Settings& settings, std::shared_ptr<const HttpRouter> routes, WorkerSetup worker_setup = {});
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
