/*
 * Checks how route::decide chooses between a direct database connection and the HTTPS relay. The
 * tests pair a reachable temporary database, or an SQLite path that cannot be opened, with a local
 * HTTPS server standing in for the relay. Each configuration goes through decide once, and the
 * returned Decision is judged by its store, by via_relay() and by its message. The requests
 * recorded by the server add what the Decision cannot show: whether the relay was contacted, and
 * with which form fields.
 */
#include "store/route.h"
#include "support/https_test_server.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

namespace {

using Reply = HttpsTestServer::Reply;

// The database's line of a failed decision: the route and why (the
// SQLite file's folder does not exist).
bool names_the_database(const QString& msg) {
  // The leading newline in the pattern means the database's reason has to begin a line of its own
  // below the headline.
  return msg.contains(QStringLiteral("\n내부망 DB 직접 연결 실패: ")) &&
         msg.contains(QStringLiteral("/nonexistent/folder/spc.sqlite"));
}

// The direct route fails here without any database server being involved, so the result depends on
// url and key alone. The CA file lets the client accept the test server's certificate.
AppConfig unreachable_db(const QString& url, const QString& key) {
  AppConfig cfg;
  cfg.db.engine = Engine::Sqlite;
  cfg.db.path = QStringLiteral("/nonexistent/folder/spc.sqlite");
  cfg.test_mode = true;
  cfg.api_url = url;
  cfg.api_key = key;
  cfg.ca_bundle = HttpsTestServer::ca_file();
  return cfg;
}

TEST(RouteDecision, ReachableDatabaseNeverContactsTheRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  for (bool test_mode : {true, false}) {
    auto db = TempDatabase::create(Engine::Sqlite);
    AppConfig cfg = db->app_config(test_mode);
    // The relay is fully configured and would answer ok, so an empty request list at the end shows
    // that the direct route won, not that the relay was unusable.
    cfg.api_url = server.url();
    cfg.api_key = QStringLiteral("k");
    const route::Decision route = route::decide(cfg);
    ASSERT_NE(route.store, nullptr);
    EXPECT_EQ(route.message, test_mode ? QStringLiteral("내부망 DB 직접 연결 [TEST 모드]")
                             : QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
    EXPECT_FALSE(route.store->via_relay());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(RouteDecision, PostgresqlReachable) {
  auto db = TempDatabase::create(Engine::PostgreSql);
  const route::Decision route = route::decide(db->app_config(false));
  ASSERT_NE(route.store, nullptr);
  EXPECT_FALSE(route.store->via_relay());
  EXPECT_EQ(route.message, QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
}

TEST(RouteDecision, RelayFallbackMatrix) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    // The whole message for an ok row, but just the relay's line for a failed one.
    QString msg;
  };
  const QString relay_ok = QStringLiteral("외부망 API 중계 연결 [TEST 모드]");
  const QString both_failed = QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n");
  // A failure names each route and why, once; the advice to check
  // config.ini is the start-up box's own line and is not repeated here.
  const Case cases[] = {
      {"ok true", {200, R"({"ok":true,"msg":"","data":null})"}, true, relay_ok},
      {"http error with ok true", {503, R"({"ok":true})"}, true, relay_ok},
      {"ok false", {200, R"({"ok":false,"msg":"bad key"})"}, false, QStringLiteral("\nAPI 중계 연결 거부: bad key")},
      {"ok false without msg", {200, R"({"ok":false})"}, false, QStringLiteral("\nAPI 중계 연결 거부: API 오류")},
      {"ok missing", {200, R"({"msg":"?"})"}, false, QStringLiteral("\nAPI 중계 연결 거부: ?")},
      {"not json", {200, "<html></html>"}, false, QStringLiteral("\nAPI 중계 연결 실패: ")},
  };
  for (const Case& c : cases) {
    // A new server for each row keeps the request count below at one.
    HttpsTestServer server([&c](const auto&) { return c.reply; });
    const route::Decision route = route::decide(unreachable_db(server.url(), QStringLiteral("key-1")));
    const QString& msg = route.message;
    EXPECT_EQ(route.store != nullptr, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(msg, c.msg) << c.name;
    } else {
      // The headline depends on how the relay failed. JSON without a true ok is a refusal and gets
      // the short headline; a reply that is not JSON counts as a failed connection and gets
      // both_failed. The HTTP status does not decide: 503 with ok true is accepted.
      EXPECT_TRUE(msg.startsWith(c.msg == QStringLiteral("\nAPI 중계 연결 실패: ") ? both_failed
                                                                             : QStringLiteral("DB 연결 실패.\n")))
          << c.name << ": " << msg.toStdString();
      EXPECT_TRUE(names_the_database(msg)) << c.name << ": " << msg.toStdString();
      EXPECT_EQ(msg.count(c.msg), 1) << c.name << ": " << msg.toStdString();
      EXPECT_FALSE(msg.contains(QStringLiteral("config.ini 설정을 확인하세요"))) << c.name;
    }
    EXPECT_TRUE(route.store == nullptr || route.store->via_relay()) << c.name;
    // Fatal on a mismatch, because the next line reads the first request.
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    const auto form = server.requests()[0];
    // The full key list is compared, so an extra form field fails as well.
    EXPECT_EQ(form.keys(), (QStringList{QStringLiteral("action"), QStringLiteral("api_key"),
                                        QStringLiteral("test_mode")}))
        << c.name;
    EXPECT_EQ(form.value(QStringLiteral("action")), QStringLiteral("ping"));
    EXPECT_EQ(form.value(QStringLiteral("api_key")), QStringLiteral("key-1"));
    EXPECT_EQ(form.value(QStringLiteral("test_mode")), QStringLiteral("true"));
  }
}

TEST(RouteDecision, RelayDown) {
  int port = 0;
  {
    // Started just to obtain a port number; once the scope closes nothing should be listening
    // there, and the relay attempt fails at the connection.
    HttpsTestServer gone([](const auto&) { return Reply{}; });
    port = gone.port();
  }
  const route::Decision route = route::decide(unreachable_db(
      QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port), QStringLiteral("k")));
  EXPECT_EQ(route.store, nullptr);
  EXPECT_TRUE(route.message.startsWith(QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n")))
      << route.message.toStdString();
}

TEST(RouteDecision, NoKeyOrNoUrlMeansNoRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  // Each pair leaves out one half of the relay settings. In the first the URL leads to a running
  // server, so the empty request list shows that a key is required before any contact.
  for (const auto& [url, key] : {std::pair{server.url(), QString()},
                                 std::pair{QString(), QStringLiteral("k")}}) {
    const route::Decision route = route::decide(unreachable_db(url, key));
    EXPECT_EQ(route.store, nullptr);
    EXPECT_TRUE(route.message.startsWith(QStringLiteral("DB 연결 실패.\n"))) << route.message.toStdString();
    EXPECT_TRUE(names_the_database(route.message)) << route.message.toStdString();
    EXPECT_TRUE(route.message.endsWith(QStringLiteral("\nAPI 중계: 설정되지 않음 ([API] url, api_key)")))
        << route.message.toStdString();
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
