#pragma once

#include "relay/relay_service.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class SSLServer;
}

// The HTTPS side of the relay: TLS only (1.2 and newer), one endpoint
// (POST /api/spc_api.php), a pool of worker threads, request bodies bounded
// in size. Every answer, refusals of the HTTP layer included, is a JSON
// object {ok, msg, data}.
class RelayServer {
 public:
  struct Settings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;  // 0: any free port
    QString cert;  // PEM files
    QString key;
    int threads = 8;
    int max_body = 64 * 1024;
  };
  // The JSON answer to one request.
  using Handler = std::function<QByteArray(const RelayRequest&)>;

  static constexpr const char* PATH = "/api/spc_api.php";

  RelayServer(const Settings& settings, Handler handler);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and starts serving on a thread of its own. Throws SpcError when
  // the certificate cannot be loaded or the address cannot be bound.
  void start();
  void stop();
  int port() const { return port_; }
  // https://<host>:<port>/api/spc_api.php
  QString url() const;

 private:
  Settings settings_;
  Handler handler_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};
