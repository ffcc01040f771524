/*
 * Runs an HTTPS server on a loopback port inside the test process, with a certificate signed by a
 * CA made once per process. Each POST is parsed into a form, recorded under a mutex and passed to
 * the test's handler, whose reply sets the status, body, delay or a dropped connection. Requests
 * are served on the library's threads while tests read the records from their own. Connections are
 * cut by searching the process's descriptors for the matching pair of ports, both for dropped
 * replies and at shutdown.
 */
#include "support/https_test_server.h"

#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// File names in args are relative to dir. A program that cannot be started also makes
// waitForFinished() return false, so it ends in the same exception.
void run_openssl(const QString& dir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("openssl"), args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    throw std::runtime_error("openssl failed: " + args.join(QLatin1Char(' ')).toStdString() + "\n" +
                             p.readAllStandardError().toStdString());
  }
}

// Shuts down this process's socket of the TCP connection between the two
// local ports, so the peer sees it closed at once. False: no such socket.
bool shut_connection(int local_port, int remote_port) {
  std::signal(SIGPIPE, SIG_IGN);  // the server may still write to it
  // Descriptors 0 to 2 are the standard streams. Numbers that are not open or not sockets fail
  // getsockname() and are passed over.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t n = sizeof local;
    socklen_t m = sizeof peer;
    // The listening socket has the same local port but no peer, so getpeername() fails and it is
    // skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) {
      continue;
    }
    // The client may live in this process too, but its socket has the ports the other way round:
    // for server 40000 and client 50000, only the server's end is local 40000, peer 50000. The
    // descriptor is shut down, not closed, because the library still owns it.
    if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return true;
    }
  }
  return false;
}

}  // namespace

// All servers of the process share these files, and the folder is removed at exit. If a step
// throws, the once flag stays unset and the next call tries again.
QString test_certificate_dir() {
  static QTemporaryDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString d = dir.path();
    QFile ext(d + QStringLiteral("/server.ext"));
    ext.open(QIODevice::WriteOnly);
    // Clients check the host they connect to against these names; url() uses 127.0.0.1.
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    run_openssl(d, {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                    QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"),
                    QStringLiteral("ca.key")});
    run_openssl(d, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                    QStringLiteral("-key"), QStringLiteral("ca.key"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=SPC Test CA"),
                    QStringLiteral("-out"), QStringLiteral("ca.pem")});
    run_openssl(d, {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                    QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"),
                    QStringLiteral("server.key")});
    run_openssl(d, {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                    QStringLiteral("server.key"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-out"),
                    QStringLiteral("server.csr")});
    // The CA signs the request here, and the extensions take effect through -extfile.
    run_openssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                    QStringLiteral("-out"), QStringLiteral("server.pem")});
  });
  return dir.path();
}

QString HttpsTestServer::ca_file() { return test_certificate_dir() + QStringLiteral("/ca.pem"); }

HttpsTestServer::HttpsTestServer(Handler handler, int keep_alive_s) : handler_(std::move(handler)) {
  const QString d = test_certificate_dir();
  const std::string cert = (d + QStringLiteral("/server.pem")).toStdString();
  const std::string key = (d + QStringLiteral("/server.key")).toStdString();
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server_->is_valid()) {
    throw std::runtime_error("HTTPS test server: invalid certificate");
  }
  server_->set_keep_alive_timeout(keep_alive_s);
  server_->Post("/api/spc_api.php", [this](const httplib::Request& req, httplib::Response& res) {
    const QByteArray body = QByteArray::fromStdString(req.body);
    Form form;
    const QUrlQuery q(QString::fromUtf8(body));
    // Percent escapes are resolved, so a%20b is stored as "a b"; bodies_ keeps the bytes as they
    // came.
    for (const auto& item : q.queryItems(QUrl::FullyDecoded)) {
      form.insert(item.first, item.second);
    }
    {
      // One lock covers all three lists, so the same index means the same request in each. It is
      // released before the handler runs, so a handler may call requests() and will find its own
      // request there. Handlers can run at the same time on several threads.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(form);
      bodies_.push_back(body);
      client_ports_.push_back(req.remote_port);
    }
    const Reply reply = handler_(form);
    // The client sees the connection close without any response.
    if (reply.drop_connection) {
      if (!shut_connection(req.local_port, req.remote_port)) {
        throw std::runtime_error("HTTPS test server: connection socket not found");
      }
      return;
    }
    if (reply.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    }
    res.status = reply.status;
    res.set_content(reply.body.toStdString(), "application/json; charset=utf-8");
  });
  // Binding happens before the thread starts, so the port is known and url() is valid once the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("HTTPS test server: cannot bind");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsTestServer::~HttpsTestServer() {
  // Clients keep their connections open; the server's threads would wait
  // for them until the keep-alive time-out.
  std::vector<int> ports = client_ports();
  // A kept connection appears once per request, and std::unique removes only neighbours, hence the
  // sort: 50001, 50002, 50001 becomes 50001, 50002.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  for (int p : ports) {
    shut_connection(port_, p);
  }
  // The accept loop uses server_, so its thread has to be joined before the members are destroyed.
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

QString HttpsTestServer::url() const {
  return QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port_);
}

// Returns a copy made under the lock, so the caller can go through it while requests still arrive.
std::vector<HttpsTestServer::Form> HttpsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<QByteArray> HttpsTestServer::raw_bodies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodies_;
}

std::vector<int> HttpsTestServer::client_ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_ports_;
}

// OpenSSL's count of sessions reused in this server's context.
long HttpsTestServer::tls_resumptions() const { return SSL_CTX_sess_hits(server_->ssl_context()); }
