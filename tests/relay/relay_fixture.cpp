/*
 * Runs a relay inside the test process, reached over real HTTPS on the loopback address and backed
 * by a temporary database. A request made with call() is encoded as a form, posted by post_raw()
 * and parsed back from JSON, while scalar() looks into the database past the relay. Service and
 * server write to one log, guarded by a mutex because server threads fill it while the test reads.
 */
#include "relay_fixture.h"

#include "relay/grr_store.h"
#include "support/https_test_server.h"

#include "store/db_connection.h"
#include "store/relay_client.h"

#include <httplib.h>

#include <QFile>
#include <QJsonDocument>

const char* const RELAY_TEST_KEY = "relay-test-key-7f3a";

// gtest finds this by the argument's type and then prints the engine's name for a test parameter.
void PrintTo(Engine e, std::ostream* os) { *os << engine_name(e).toStdString(); }

// Encoding names and values keeps a & or = inside a value from splitting the field: a&b is sent as
// a%26b.
QByteArray form_text(const FieldList& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    if (!out.isEmpty()) {
      out.append('&');
    }
    out.append(name.toUtf8().toPercentEncoding());
    out.append('=');
    out.append(value.toUtf8().toPercentEncoding());
  }
  return out;
}

void RelayInProcess::SetUp() {
  db_ = TempDatabase::create(GetParam());
  {
    DbConnection c = DbConnection::open(db_->db(), 5);
    grr_store::create_schema(c, db_->db());
  }
  service_ = std::make_unique<RelayService>(db_->db(), QString::fromLatin1(RELAY_TEST_KEY),
                                            [this](const QString& line, request_log::Level) { log(line); });
  const QString certs = test_certificate_dir();
  RelayServer::Settings s;
  s.cert = certs + QStringLiteral("/server.pem");
  s.key = certs + QStringLiteral("/server.key");
  s.threads = 4;
  s.max_body = 16 * 1024;
  s.log = [this](const QString& line) { log(line); };
  // Comes after the defaults and before the server is built, so a test can override any of them.
  adjust(s);
  server_ = std::make_unique<RelayServer>(
      s, relay_routes::api([this](const RelayRequest& r, KeptConnection* worker) { return service_->handle(r, worker); }, health_),
      [this] { return service_->worker_scope(); });
  server_->start();
}

void RelayInProcess::log(const QString& line) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_.append(line);
}

QStringList RelayInProcess::log_lines() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_;
}

void RelayInProcess::TearDown() {
  relay_client::drop_connection();  // else the server waits for the kept connection
  // The server goes first, as its handlers call service_; the service goes before the database it
  // uses.
  server_.reset();
  service_.reset();
  db_.reset();
}

RelayAnswer RelayInProcess::post_raw(const QByteArray& body, const char* content_type) {
  httplib::SSLClient cli("127.0.0.1", server_->port());
  cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(20, 0);
  // As libcurl does: without it the body waits for the ACK of the header.
  cli.set_tcp_nodelay(true);
  const auto res = cli.Post(relay_routes::API_PATH, body.toStdString(), content_type);
  RelayAnswer a;
  if (!res) {
    ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
    return a;
  }
  a.status = res->status;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(res->body), &err);
  // EXPECT, not ASSERT, as gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(err.error, QJsonParseError::NoError) << res->body;
  EXPECT_TRUE(doc.isObject()) << res->body;
  a.body = doc.object();
  return a;
}

RelayAnswer RelayInProcess::call(const QString& action, const FieldList& fields, bool test_mode) {
  FieldList all{{QStringLiteral("action"), action},
                {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                {QStringLiteral("test_mode"), test_mode ? QStringLiteral("true") : QStringLiteral("false")}};
  all.insert(all.end(), fields.begin(), fields.end());
  return post_raw(form_text(all));
}

int RelayInProcess::scalar(const QString& sql, const QVariantList& params) {
  DbConnection c = DbConnection::open(db_->db(), 5);
  QSqlQuery q = c.exec(sql, params);
  // No row gives -1, while a NULL in the first column reads as 0.
  return q.next() ? q.value(0).toInt() : -1;
}

QString RelayProcess::ca_file() const { return HttpsTestServer::ca_file(); }
