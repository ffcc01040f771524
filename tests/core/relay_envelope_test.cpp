#include "core/db_manager.h"
#include "core/relay_client.h"
#include "support/https_test_server.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using relay_client::Fields;
using Reply = HttpsTestServer::Reply;

void configure(const QString& url, bool with_ca = true) {
  AppConfig cfg;
  cfg.db.engine = Engine::Sqlite;
  cfg.db.path = QStringLiteral("/nonexistent/spc.sqlite");
  cfg.test_mode = true;
  cfg.api_url = url;
  cfg.api_key = QStringLiteral("key-123");
  cfg.ca_bundle = with_ca ? HttpsTestServer::ca_file() : QString();
  db_manager::init(cfg);
}

std::string what(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message().toStdString();
  }
  return "<no error>";
}

TEST(RelayEnvelope, FormFieldsInOrderWithNullsLeftOut) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})"}; });
  configure(server.url());
  relay_client::api_post_data(
      QStringLiteral("save_measurement"),
      Fields{{QStringLiteral("char_id"), 101},
             {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
             {QStringLiteral("memo"), QStringLiteral("a&b=c 한글+%")},
             {QStringLiteral("prod"), QVariant()},
             {QStringLiteral("ratio"), 0.1},
             {QStringLiteral("values"), QVariantList{10.5, QVariant(), 9.75}}});
  ASSERT_EQ(server.requests().size(), 1u);
  const auto form = server.requests()[0];
  EXPECT_EQ(form.value(QStringLiteral("action")), QStringLiteral("save_measurement"));
  EXPECT_EQ(form.value(QStringLiteral("api_key")), QStringLiteral("key-123"));
  EXPECT_EQ(form.value(QStringLiteral("test_mode")), QStringLiteral("true"));
  EXPECT_EQ(form.value(QStringLiteral("char_id")), QStringLiteral("101"));
  EXPECT_EQ(form.value(QStringLiteral("memo")), QStringLiteral("a&b=c 한글+%"));
  EXPECT_EQ(form.value(QStringLiteral("ratio")), QStringLiteral("0.1"));
  EXPECT_EQ(form.value(QStringLiteral("values")), QStringLiteral("[10.5,null,9.75]"));
  EXPECT_FALSE(form.contains(QStringLiteral("prod")));
  EXPECT_TRUE(server.raw_bodies()[0].startsWith(
      "action=save_measurement&api_key=key-123&test_mode=true&char_id=101&"));
}

TEST(RelayEnvelope, AuthVariant) {
  HttpsTestServer::Reply next;
  HttpsTestServer server([&next](const auto&) { return next; });
  configure(server.url());
  const auto call = [] {
    return relay_client::api_post_auth(QStringLiteral("authenticate"), {});
  };

  next = {200, R"({"ok":true,"data":{"user_name":"관리자"}})"};
  EXPECT_EQ(call().toObject().value(QStringLiteral("user_name")).toString(),
            QStringLiteral("관리자"));
  for (const char* empty : {R"({"ok":true,"data":null})", R"({"ok":true,"data":[]})",
                            R"({"ok":true})", R"({"ok":true,"data":""})"}) {
    next = {200, empty};
    const QJsonValue v = call();
    EXPECT_TRUE(v.isObject() && v.toObject().isEmpty()) << empty;
  }
  next = {200, R"({"ok":false,"msg":"비활성화된 계정입니다."})"};
  EXPECT_EQ(what(call), "비활성화된 계정입니다.");
  next = {200, R"({"ok":false})"};
  EXPECT_EQ(what(call), "API 오류");
  next = {200, R"({"ok":"yes","msg":""})"};
  EXPECT_EQ(what(call), "API 오류");
  next = {500, R"({"ok":true,"data":{}})"};
  EXPECT_EQ(what(call), "HTTP 오류 (status=500)");
  next = {200, "<html>gateway</html>"};
  const std::string parse_error = what(call);
  EXPECT_NE(parse_error, "<no error>");
  EXPECT_FALSE(parse_error.empty());
}

TEST(RelayEnvelope, DataVariantReturnsDataUnchanged) {
  HttpsTestServer::Reply next;
  HttpsTestServer server([&next](const auto&) { return next; });
  configure(server.url());
  const auto call = [] {
    return relay_client::api_post_data(QStringLiteral("load_today_records"), {});
  };
  next = {200, R"({"ok":true,"data":null})"};
  EXPECT_TRUE(call().isNull());
  next = {200, R"({"ok":true,"data":[]})"};
  EXPECT_TRUE(call().isArray());
  next = {200, R"({"ok":true,"data":[{"lot_no":"DT-1"}]})"};
  EXPECT_EQ(call().toArray().size(), 1);
  next = {404, R"({"ok":true,"data":[]})"};
  EXPECT_EQ(what(call), "HTTP 오류 (status=404)");
  next = {200, R"({"ok":false,"msg":"유효한 측정값이 없습니다."})"};
  EXPECT_EQ(what(call), "유효한 측정값이 없습니다.");
}

TEST(RelayEnvelope, GageRRVariantTexts) {
  HttpsTestServer::Reply next;
  HttpsTestServer server([&next](const auto&) { return next; });
  configure(server.url());
  const auto call = [] {
    return relay_client::api_post_grr(QStringLiteral("grr_get_progress"), {});
  };
  next = {500, R"({"ok":true,"data":{"done":3}})"};
  EXPECT_EQ(call().toObject().value(QStringLiteral("done")).toInt(), 3) << "body read on 500";
  next = {200, R"({"ok":true,"data":null})"};
  EXPECT_TRUE(call().isObject());
  next = {403, R"({"ok":false})"};
  EXPECT_EQ(what(call), "API 오류 (status=403)");
  next = {403, R"({"ok":false,"msg":"PIN 불일치"})"};
  EXPECT_EQ(what(call), "PIN 불일치");
  const QByteArray long_body = QByteArray("X").repeated(150) + QByteArray("Y").repeated(150);
  next = {502, long_body};
  EXPECT_EQ(what(call), "비정상 응답 (status=502): " + long_body.left(200).toStdString());
}

TEST(RelayEnvelope, FailedExchanges) {
  int port = 0;
  {
    HttpsTestServer gone([](const auto&) { return Reply{200, "{}"}; });
    port = gone.port();
  }
  configure(QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port));
  EXPECT_THROW(relay_client::api_post_auth(QStringLiteral("ping"), {}), relay_client::ExchangeError);
  const std::string grr = what([] { relay_client::api_post_grr(QStringLiteral("ping"), {}); });
  EXPECT_EQ(grr.rfind("네트워크 통신 실패: ", 0), 0u) << grr;
  EXPECT_GT(grr.size(), std::string("네트워크 통신 실패: ").size());

  // An unknown certificate authority is refused: verification is always on.
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  configure(server.url(), /*with_ca=*/false);
  EXPECT_THROW(relay_client::api_post_data(QStringLiteral("ping"), {}), relay_client::ExchangeError);
  EXPECT_TRUE(server.requests().empty());

  // Plain HTTP is never used.
  configure(QStringLiteral("http://127.0.0.1:%1/api/spc_api.php").arg(server.port()));
  EXPECT_THROW(relay_client::api_post_data(QStringLiteral("ping"), {}), relay_client::ExchangeError);
}

TEST(RelayEnvelope, TimeoutEndsTheWait) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})", 2500}; });
  EXPECT_THROW(relay_client::post_form(server.url(), {}, 1, HttpsTestServer::ca_file()),
               relay_client::ExchangeError);
}

}  // namespace
