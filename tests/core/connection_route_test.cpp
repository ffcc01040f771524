#include "store/db_manager.h"
#include "support/https_test_server.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

namespace {

using Reply = HttpsTestServer::Reply;

const QString kNoRoute = QStringLiteral("DB 연결 실패. config.ini 설정을 확인하세요.");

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

TEST(TestConnection, ReachableDatabaseNeverContactsTheRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  for (bool test_mode : {true, false}) {
    auto db = TempDatabase::create(Engine::Sqlite);
    AppConfig cfg = db->app_config(test_mode);
    cfg.api_url = server.url();
    cfg.api_key = QStringLiteral("k");
    db_manager::init(cfg);
    db_manager::set_use_api_mode(true);
    const auto [ok, msg] = db_manager::test_connection();
    EXPECT_TRUE(ok);
    EXPECT_EQ(msg, test_mode ? QStringLiteral("내부망 DB 직접 연결 [TEST 모드]")
                             : QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
    EXPECT_FALSE(db_manager::USE_API_MODE());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(TestConnection, PostgresqlReachable) {
  auto db = TempDatabase::create(Engine::PostgreSql);
  db_manager::init(db->app_config(false));
  const auto [ok, msg] = db_manager::test_connection();
  EXPECT_TRUE(ok);
  EXPECT_EQ(msg, QStringLiteral("내부망 DB 직접 연결 [LIVE 모드]"));
}

TEST(TestConnection, RelayFallbackMatrix) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    QString msg;
  };
  const QString relay_ok = QStringLiteral("외부망 API 중계 연결 [TEST 모드]");
  const QString both_failed = QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n");
  const Case cases[] = {
      {"ok true", {200, R"({"ok":true,"msg":"","data":null})"}, true, relay_ok},
      {"http error with ok true", {503, R"({"ok":true})"}, true, relay_ok},
      {"ok false", {200, R"({"ok":false,"msg":"bad key"})"}, false, kNoRoute},
      {"ok missing", {200, R"({"msg":"?"})"}, false, kNoRoute},
      {"not json", {200, "<html></html>"}, false, both_failed},
  };
  for (const Case& c : cases) {
    HttpsTestServer server([&c](const auto&) { return c.reply; });
    db_manager::init(unreachable_db(server.url(), QStringLiteral("key-1")));
    const auto [ok, msg] = db_manager::test_connection();
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.msg == both_failed) {
      EXPECT_TRUE(msg.startsWith(both_failed) && msg.size() > both_failed.size())
          << c.name << ": " << msg.toStdString();
    } else {
      EXPECT_EQ(msg, c.msg) << c.name;
    }
    EXPECT_EQ(db_manager::USE_API_MODE(), c.ok) << c.name;
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    const auto form = server.requests()[0];
    EXPECT_EQ(form.keys(), (QStringList{QStringLiteral("action"), QStringLiteral("api_key"),
                                        QStringLiteral("test_mode")}))
        << c.name;
    EXPECT_EQ(form.value(QStringLiteral("action")), QStringLiteral("ping"));
    EXPECT_EQ(form.value(QStringLiteral("api_key")), QStringLiteral("key-1"));
    EXPECT_EQ(form.value(QStringLiteral("test_mode")), QStringLiteral("true"));
  }
}

TEST(TestConnection, RelayDown) {
  int port = 0;
  {
    HttpsTestServer gone([](const auto&) { return Reply{}; });
    port = gone.port();
  }
  db_manager::init(unreachable_db(QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port),
                                  QStringLiteral("k")));
  const auto [ok, msg] = db_manager::test_connection();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(msg.startsWith(QStringLiteral("내부망 직접 연결 및 API 연결 모두 실패\n")))
      << msg.toStdString();
  EXPECT_FALSE(db_manager::USE_API_MODE());
}

TEST(TestConnection, NoKeyOrNoUrlMeansNoRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  for (const auto& [url, key] : {std::pair{server.url(), QString()},
                                 std::pair{QString(), QStringLiteral("k")}}) {
    db_manager::init(unreachable_db(url, key));
    const auto [ok, msg] = db_manager::test_connection();
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, kNoRoute);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
