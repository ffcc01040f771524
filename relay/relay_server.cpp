#include "relay/relay_server.h"

#include <httplib.h>

#include <QJsonDocument>

#include <openssl/ssl.h>

#include <chrono>

namespace {

std::string error_body(const QString& msg) {
  return QJsonDocument(refusal(msg)).toJson(QJsonDocument::Compact).toStdString();
}

const char* const kJson = "application/json; charset=utf-8";

}  // namespace

RelayServer::RelayServer(const Settings& settings, Handler handler)
    : settings_(settings), handler_(std::move(handler)) {}

RelayServer::~RelayServer() { stop(); }

void RelayServer::start() {
  const std::string cert = settings_.cert.toStdString();
  const std::string key = settings_.key.toStdString();
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server_->is_valid()) {
    throw SpcError(QStringLiteral("인증서 또는 개인 키를 읽을 수 없습니다: %1, %2")
                       .arg(settings_.cert, settings_.key));
  }
  SSL_CTX_set_min_proto_version(server_->ssl_context(), TLS1_2_VERSION);

  const int threads = settings_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server_->set_payload_max_length(static_cast<size_t>(settings_.max_body));
  // Without it every small answer waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);

  server_->Post(PATH, [this](const httplib::Request& req, httplib::Response& res) {
    RelayRequest r;
    r.body = QByteArray::fromStdString(req.body);
    r.content_type = QString::fromStdString(req.get_header_value("Content-Type"));
    r.client_host = QString::fromStdString(req.remote_addr);
    res.status = 200;
    res.set_content(handler_(r).toStdString(), kJson);
  });
  // Whatever the HTTP layer refuses (too large, wrong path or method) is
  // answered in the same JSON shape.
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    QString msg;
    switch (res.status) {
      case 413:
        msg = QStringLiteral("요청 본문이 너무 큽니다.");
        break;
      case 404:
        msg = QStringLiteral("없는 경로입니다. 요청은 %1 로 보내야 합니다.").arg(QLatin1String(PATH));
        break;
      case 405:
        msg = QStringLiteral("POST 요청만 받습니다.");
        break;
      default:
        msg = QStringLiteral("잘못된 요청입니다 (HTTP %1).").arg(res.status);
        break;
    }
    res.set_content(error_body(msg), kJson);
  });
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(error_body(QStringLiteral("중계 서버 내부 오류입니다.")), kJson);
  });

  const std::string host = settings_.host.toStdString();
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    throw SpcError(QStringLiteral("%1:%2 에서 연결을 받을 수 없습니다.").arg(settings_.host).arg(settings_.port));
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RelayServer::stop() {
  if (server_) {
    server_->stop();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

QString RelayServer::url() const {
  QString host = settings_.host;
  if (host == QLatin1String("0.0.0.0")) {
    host = QStringLiteral("127.0.0.1");
  }
  return QStringLiteral("https://%1:%2%3").arg(host).arg(port_).arg(QLatin1String(PATH));
}
