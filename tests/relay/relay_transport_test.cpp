// The HTTP layer with its default settings: TLS versions and cipher
// suites, the body bound, paths and methods, keep-alive.
#include "relay_fixture.h"

#include "support/https_test_server.h"

#include "store/db_connection.h"
#include "store/db_manager.h"

#include <httplib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/ssl.h>

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;

class RelayTransport : public RelayInProcess {
 protected:
  void adjust(RelayServer::Settings& s) override {
    s.max_body = RelayServer::Settings().max_body;  // the default, as configured nowhere
    health_ = [this](KeptConnection* worker) { return service_->healthy(worker); };
  }

  void SetUp() override {
    RelayInProcess::SetUp();
    const auto t = db_manager::table_set(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                          "VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'MANUAL', 12, 8, 'Nm', 'Y')")
               .arg(t.master));
  }

  // Whether a TLS handshake with these client settings succeeds.
  bool handshake(int max_version, const char* ciphers) {
    net::io_context ioc;
    // The general TLS client method, which negotiates a version. The next two calls narrow it to
    // the case under test.
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), max_version);
    // For TLS 1.3 the minimum is raised as well, so that a success cannot come from falling back
    // to 1.2. In the other cases 0 means the lowest version the library supports.
    SSL_CTX_set_min_proto_version(ctx.native_handle(), max_version == TLS1_3_VERSION ? TLS1_3_VERSION : 0);
    if (ciphers != nullptr) {
      // This list governs TLS 1.2 and older. The TLS 1.3 suites are set by another call, which is
      // why the 1.3 case passes no list.
      SSL_CTX_set_cipher_list(ctx.native_handle(), ciphers);
    }
    // Old protocol versions are disabled by OpenSSL's default security
    // level on the client side; the test wants to see the server refuse.
    SSL_CTX_set_security_level(ctx.native_handle(), 0);
    // The server's certificate is verified too, so an accepted case also shows that its chain
    // leads to the test CA.
    ctx.load_verify_file(HttpsTestServer::ca_file().toStdString());
    ctx.set_verify_mode(ssl::verify_peer);
    ssl::stream<net::ip::tcp::socket> stream(ioc, ctx);
    // This overload throws when it cannot connect, so a server that is down fails the test and is
    // not mistaken for one that refused the handshake.
    stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
    boost::system::error_code ec;
    // The error code form is used because a refusal is an expected result here, returned as false.
    stream.handshake(ssl::stream_base::client, ec);
    return !ec;
  }

  // The fields of a save without action, key and mode, which the caller adds in front.
  FieldList sample(const QString& memo) {
    return {{QStringLiteral("char_id"), QStringLiteral("101")},
            {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
            {QStringLiteral("worker_id"), QStringLiteral("op01")},
            {QStringLiteral("memo"), memo},
            {QStringLiteral("values"), QStringLiteral("[10.0]")}};
  }
};

TEST_P(RelayTransport, OnlyModernTlsIsOffered) {
  struct Case {
    const char* what;
    int max_version;
    const char* ciphers;
    bool accepted;
  };
  // The TLS 1.2 lists name ECDSA and RSA variants side by side, so the result does not depend on
  // the key type of the server's certificate. A refusal then comes from the cipher mode or the key
  // exchange.
  const Case cases[] = {
      {"TLS 1.3", TLS1_3_VERSION, nullptr, true},
      {"TLS 1.2, ECDHE with AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
       true},
      {"TLS 1.2, ECDHE with ChaCha20-Poly1305", TLS1_2_VERSION,
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.2, CBC suites only", TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:"
       "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:"
       "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256",
       false},
      {"TLS 1.2, static RSA with GCM", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", false},
      {"TLS 1.1", TLS1_1_VERSION, "ALL", false},
  };
  // Checked without stopping, so one wrong case does not hide the others; its label tells which it
  // was.
  for (const Case& c : cases) {
    EXPECT_EQ(handshake(c.max_version, c.ciphers), c.accepted) << c.what;
  }
}

// A memo of 900 Hangul characters is about 8,100 bytes once encoded: more
// than some HTTP libraries let through for a form, far below max_body.
TEST_P(RelayTransport, FormBodiesUpToMaxBodyAreTaken) {
  // 500 characters × 9 encoded bytes give 4500. The 4000 of padding and the field names bring the
  // body above 8192.
  const QString memo = QString(500, QChar(0xD55C));  // 한, the memo column's width
  const QByteArray body = form_text({{QStringLiteral("action"), QStringLiteral("save_measurement")},
                                     {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                                     {QStringLiteral("test_mode"), QStringLiteral("true")},
                                     {QStringLiteral("pad"), QString(4000, QLatin1Char('p'))}}) +
                          '&' + form_text(sample(memo));
  // Guards the premise: with a shorter body the test would pass without trying the size it is
  // meant for.
  ASSERT_GT(body.size(), 8192);
  const RelayAnswer a = post_raw(body);
  EXPECT_EQ(a.status, 200);
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  const auto t = db_manager::table_set(db_->db(), true);
  DbConnection c = DbConnection::open(db_->db(), 5);
  // The table holds the one sample saved above, so no condition is needed. Reading the memo back
  // shows that the long body arrived whole, which the answer alone would not.
  QSqlQuery q = c.exec(QStringLiteral("SELECT MEMO FROM %1").arg(t.group));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), memo);

  // At the bound and one byte over it.
  const int max_body = RelayServer::Settings().max_body;
  QByteArray at = "action=ping&api_key=" + QByteArray(RELAY_TEST_KEY) + "&test_mode=true&pad=";
  // Filled up to the exact bound. The letter needs no encoding, so each one adds one byte.
  at += QByteArray(max_body - at.size(), 'a');
  ASSERT_EQ(at.size(), max_body);
  EXPECT_TRUE(post_raw(at).ok());
  // One byte more must give 413, with the reason still in the JSON answer.
  const RelayAnswer over = post_raw(at + "a");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.msg(), QStringLiteral("요청 본문이 너무 큽니다."));
}

TEST_P(RelayTransport, OtherPathsAndMethodsAnswer404InTheSameShape) {
  httplib::SSLClient cli("127.0.0.1", server_->port());
  cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
  cli.enable_server_certificate_verification(true);
  const auto get = cli.Get(relay_routes::API_PATH);
  const auto other = cli.Post("/api/other.php", "action=ping", "application/x-www-form-urlencoded");
  for (const auto* res : {&get, &other}) {
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->status, 404);
    EXPECT_EQ((*res)->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE((*res)->body.find("\"ok\":false"), std::string::npos) << (*res)->body;
  }
}

// Every answer of the API listener, its own and the HTTP layer's refusals
// alike, tells browsers to use HTTPS only.
TEST_P(RelayTransport, EveryAnswerCarriesStrictTransportSecurity) {
  httplib::SSLClient cli("127.0.0.1", server_->port());
  cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
  cli.enable_server_certificate_verification(true);
  const std::string key = std::string("api_key=") + RELAY_TEST_KEY;
  const httplib::Result answers[] = {
      cli.Post(relay_routes::API_PATH, "action=ping&test_mode=true&" + key, "application/x-www-form-urlencoded"),
      cli.Post(relay_routes::API_PATH, "action=nope&test_mode=true&" + key, "application/x-www-form-urlencoded"),
      cli.Post(relay_routes::API_PATH, "action=ping&test_mode=true&" + key + "&pad=" + std::string(70000, 'a'),
               "application/x-www-form-urlencoded"),
      cli.Get("/elsewhere"),
      cli.Get(relay_routes::HEALTH_PATH),
  };
  const int statuses[] = {200, 200, 413, 404, 200};
  for (size_t i = 0; i < std::size(answers); ++i) {
    ASSERT_TRUE(answers[i]) << i;
    EXPECT_EQ(answers[i]->status, statuses[i]) << i;
    EXPECT_EQ(answers[i]->get_header_value("Strict-Transport-Security"), "max-age=31536000") << i;
  }
}

// A balancer's check: GET /healthz with no key, 200 "ok" while the
// database answers, 503 and nothing else when it does not.
TEST_P(RelayTransport, HealthzSaysOkOnlyWhileTheDatabaseAnswers) {
  const auto get_health = [](int port) {
    httplib::SSLClient cli("127.0.0.1", port);
    cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_read_timeout(10, 0);
    return cli.Get(relay_routes::HEALTH_PATH);
  };
  const auto up = get_health(server_->port());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  EXPECT_EQ(up->body, "ok");
  EXPECT_EQ(up->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  // The same relay over a database it cannot reach.
  DatabaseConfig away = db_->db();
  away.path += QStringLiteral(".gone");
  away.port = QStringLiteral("1");
  const RelayService lost(away, QString::fromLatin1(RELAY_TEST_KEY), {});
  RelayServer::Settings s;
  s.cert = test_certificate_dir() + QStringLiteral("/server.pem");
  s.key = test_certificate_dir() + QStringLiteral("/server.key");
  s.threads = 1;
  RelayServer server(
      s,
      relay_routes::api([&lost](const RelayRequest& r, KeptConnection* w) { return lost.handle(r, w); },
                        [&lost](KeptConnection* worker) { return lost.healthy(worker); }),
      [&lost] { return lost.worker_scope(); });
  server.start();
  const auto down = get_health(server.port());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_TRUE(down->body.empty()) << down->body;
}

TEST_P(RelayTransport, OneConnectionCarriesManyRequests) {
  httplib::SSLClient cli("127.0.0.1", server_->port());
  cli.set_ca_cert_path(HttpsTestServer::ca_file().toStdString().c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_keep_alive(true);
  const std::string ping = form_text({{QStringLiteral("action"), QStringLiteral("ping")},
                                      {QStringLiteral("api_key"), QString::fromLatin1(RELAY_TEST_KEY)},
                                      {QStringLiteral("test_mode"), QStringLiteral("true")}})
                               .toStdString();
  for (int i = 0; i < 3; ++i) {
    const auto res = cli.Post(relay_routes::API_PATH, ping, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, R"({"data":{"change_password":true,"request_ids":true,"save_replacing":true,"update_user":true},"msg":"","ok":true})");
  }
  EXPECT_EQ(server_->counters().accepted.load(), 1);
  EXPECT_EQ(server_->counters().requests.load(), 3);
}

// The HTTP layer does not depend on the engine; SQLite also takes a memo
// longer than the 500 characters of the PostgreSQL and SQL Server column.
INSTANTIATE_TEST_SUITE_P(Engines, RelayTransport, ::testing::Values(Engine::Sqlite),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
