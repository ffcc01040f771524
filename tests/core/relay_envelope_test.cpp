/*
 * Runs the relay client against a local HTTPS server whose replies are scripted, and checks both
 * what goes out and what callers get back. A test calls configure() with the server's address,
 * which leaves the endpoint in the shared g_to, and then posts through one of the api_post
 * variants; what() turns a thrown error into text that can be compared. The first tests cover the
 * form fields, the envelope rules of the three variants and failed exchanges. The RelayKeepAlive
 * tests read the client ports and TLS resumptions seen by the server to tell whether a connection
 * was kept, replaced or resumed.
 */
#include "store/db_manager.h"
#include "store/relay_client.h"
#include "support/https_test_server.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using relay_client::Fields;
using Reply = HttpsTestServer::Reply;

// The endpoint of the test's relay, set by configure().
RelayEndpoint g_to;

// Replaces the settings held by db_manager as well as g_to, so a later call in the same test
// redirects the posts that follow. Without with_ca the bundle path is empty and the test server's
// certificate has no known issuer.
void configure(const QString& url, bool with_ca = true) {
  AppConfig cfg;
  cfg.db.engine = Engine::Sqlite;
  // The directory does not exist, so no test here can get its answer from a local database by
  // accident.
  cfg.db.path = QStringLiteral("/nonexistent/spc.sqlite");
  cfg.test_mode = true;
  cfg.api_url = url;
  cfg.api_key = QStringLiteral("key-123");
  cfg.ca_bundle = with_ca ? HttpsTestServer::ca_file() : QString();
  db_manager::init(cfg);
  g_to = RelayEndpoint::from(cfg);
}

// Gives the message of an SpcError, or "<no error>" when f returns normally. Other exception types
// are not caught and fail the test, so a match on the text also shows that the error was of the
// expected family.
std::string what(const std::function<void()>& f) {
  try {
    f();
  } catch (const SpcError& e) {
    return e.message().toStdString();
  }
  return "<no error>";
}

// The memo holds the characters that separate or escape form fields, plus a blank and Korean text,
// so it survives only if the client encodes it and the server decodes it once.
TEST(RelayEnvelope, FormFieldsInOrderWithNullsLeftOut) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})"}; });
  configure(server.url());
  relay_client::api_post_data(g_to, QStringLiteral("save_measurement"),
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
  // The number must arrive in its short form, not with the digits of its binary value such as
  // 0.1000000000000000055.
  EXPECT_EQ(form.value(QStringLiteral("ratio")), QStringLiteral("0.1"));
  // A list travels as JSON text in a single field. A null inside it keeps its place as null,
  // because leaving it out would shift the later values, while a field that is null as a whole is
  // dropped, as prod shows below.
  EXPECT_EQ(form.value(QStringLiteral("values")), QStringLiteral("[10.5,null,9.75]"));
  EXPECT_FALSE(form.contains(QStringLiteral("prod")));
  // The parsed form is looked up by name and says nothing about order, so the raw body is
  // compared: action, key and mode come first, then the caller's fields as given.
  EXPECT_TRUE(server.raw_bodies()[0].startsWith(
      "action=save_measurement&api_key=key-123&test_mode=true&char_id=101&"));
}

TEST(RelayEnvelope, AuthVariant) {
  // Declared before the server because the handler reads it by reference; it then outlives the
  // server. Assigning to it between calls scripts the next reply.
  HttpsTestServer::Reply next;
  HttpsTestServer server([&next](const auto&) { return next; });
  configure(server.url());
  const auto call = [] {
    return relay_client::api_post_auth(g_to, QStringLiteral("authenticate"), {});
  };

  next = {200, R"({"ok":true,"data":{"user_name":"관리자"}})"};
  EXPECT_EQ(call().toObject().value(QStringLiteral("user_name")).toString(),
            QStringLiteral("관리자"));
  // Null, an empty list, a missing data member and an empty string all become an empty object, so
  // a caller of the auth variant can look up members without checking the type first.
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
  // Only the JSON value true counts as success: the string "yes" is a failure. The empty msg then
  // falls back to the general text, just like the missing one above.
  next = {200, R"({"ok":"yes","msg":""})"};
  EXPECT_EQ(what(call), "API 오류");
  // The status decides before the envelope does: ok is true here and the call still fails.
  next = {500, R"({"ok":true,"data":{}})"};
  EXPECT_EQ(what(call), "HTTP 오류 (status=500)");
  next = {200, "<html>gateway</html>"};
  const std::string parse_error = what(call);
  // The wording comes from parsing and is not fixed here; the test asks only that there is an
  // error and that it has a text.
  EXPECT_NE(parse_error, "<no error>");
  EXPECT_FALSE(parse_error.empty());
}

TEST(RelayEnvelope, DataVariantReturnsDataUnchanged) {
  HttpsTestServer::Reply next;
  HttpsTestServer server([&next](const auto&) { return next; });
  configure(server.url());
  const auto call = [] {
    return relay_client::api_post_data(g_to, QStringLiteral("load_today_records"), {});
  };
  // Unlike the auth variant, null stays null and a list stays a list, so the caller can tell no
  // data from an empty result.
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
    return relay_client::api_post_grr(g_to, QStringLiteral("grr_get_progress"), {});
  };
  // This variant reads the envelope whatever the status is, so a 500 with ok true succeeds, where
  // the other two variants would throw.
  next = {500, R"({"ok":true,"data":{"done":3}})"};
  EXPECT_EQ(call().toObject().value(QStringLiteral("done")).toInt(), 3) << "body read on 500";
  next = {200, R"({"ok":true,"data":null})"};
  EXPECT_TRUE(call().isObject());
  // The status appears only in the fallback text; a msg from the relay, as in the next reply, is
  // shown alone.
  next = {403, R"({"ok":false})"};
  EXPECT_EQ(what(call), "API 오류 (status=403)");
  next = {403, R"({"ok":false,"msg":"PIN 불일치"})"};
  EXPECT_EQ(what(call), "PIN 불일치");
  // 300 bytes with a change of letter at 150: the first 200 are 150 X and 50 Y, so the comparison
  // fixes both where the excerpt starts and where it is cut.
  const QByteArray long_body = QByteArray("X").repeated(150) + QByteArray("Y").repeated(150);
  next = {502, long_body};
  EXPECT_EQ(what(call), "비정상 응답 (status=502): " + long_body.left(200).toStdString());
}

TEST(RelayEnvelope, FailedExchanges) {
  int port = 0;
  {
    // The server lives only for this block. Its port is noted and then released, which gives an
    // address where nothing is listening.
    HttpsTestServer gone([](const auto&) { return Reply{200, "{}"}; });
    port = gone.port();
  }
  configure(QStringLiteral("https://127.0.0.1:%1/api/spc_api.php").arg(port));
  EXPECT_THROW(relay_client::api_post_auth(g_to, QStringLiteral("ping"), {}), relay_client::ExchangeError);
  // Said in Korean, with what happened; the library's text goes to the log.
  const std::string grr = what([] { relay_client::api_post_grr(g_to, QStringLiteral("ping"), {}); });
  EXPECT_EQ(grr, "네트워크 통신 실패: 중계 서버에 연결할 수 없습니다. 서버가 꺼져 있거나 네트워크가 끊겼습니다.");

  // An unknown certificate authority is refused: verification is always on.
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})"}; });
  configure(server.url(), /*with_ca=*/false);
  EXPECT_EQ(what([] { relay_client::api_post_data(g_to, QStringLiteral("ping"), {}); }),
            "중계 서버와 보안 연결(TLS)을 맺지 못했습니다. 서버 인증서와 [API] ca_bundle 설정을 확인하세요.");
  // The handshake fails before any form is sent, so the key never reaches a server that could not
  // be verified.
  EXPECT_TRUE(server.requests().empty());

  // Plain HTTP is never used.
  configure(QStringLiteral("http://127.0.0.1:%1/api/spc_api.php").arg(server.port()));
  EXPECT_THROW(relay_client::api_post_data(g_to, QStringLiteral("ping"), {}), relay_client::ExchangeError);
}

TEST(RelayEnvelope, TimeoutEndsTheWait) {
  // The reply is held back for 2500 ms, well beyond the one second given to post_form below.
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true})", 2500}; });
  // The form has no action, so the client cannot know it to be a read and warns that the work may
  // have been done. The same wait with load_char_master gets the short text, since repeating a
  // read does no harm.
  EXPECT_EQ(what([&] { relay_client::post_form(server.url(), {}, 1, HttpsTestServer::ca_file()); }),
            "중계 서버가 1초 안에 응답하지 않았습니다. 요청이 처리되었을 수 있으니 결과(오늘 기록, 사용자 목록)를 "
            "확인한 뒤 다시 시도하세요.")
      << "a request that may have changed something says so";
  const relay_client::Fields read{{QStringLiteral("action"), QStringLiteral("load_char_master")}};
  EXPECT_EQ(what([&] { relay_client::post_form(server.url(), read, 1, HttpsTestServer::ca_file()); }),
            "중계 서버가 1초 안에 응답하지 않았습니다.");
}

// The connection to the relay is kept between requests of one thread.
TEST(RelayKeepAlive, NextRequestUsesTheKeptConnection) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})"}; });
  configure(server.url());
  relay_client::api_post_auth(g_to, QStringLiteral("ping"), {});
  relay_client::api_post_data(g_to, QStringLiteral("save_measurement"), {});
  relay_client::api_post_grr(g_to, QStringLiteral("grr_get_progress"), {});
  // One client port is recorded per request, so equal ports mean the same connection. The three
  // variants are mixed on purpose: they have to share it.
  const std::vector<int> ports = server.client_ports();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
}

// The relay closes a kept connection after a few requests; the next
// connection resumes the TLS session instead of a full handshake.
TEST(RelayKeepAlive, NewConnectionResumesTheTlsSession) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})"}; });
  configure(server.url());
  // Eight requests are more than the server answers on one connection, so at least one reconnect
  // falls within the loop.
  for (int i = 0; i < 8; ++i) {
    relay_client::api_post_auth(g_to, QStringLiteral("ping"), {});
  }
  std::vector<int> ports = server.client_ports();
  // std::unique removes only neighbouring duplicates, so the ports are sorted first; the distance
  // it returns is then the number of different connections.
  std::sort(ports.begin(), ports.end());
  ASSERT_GT(std::unique(ports.begin(), ports.end()) - ports.begin(), 1) << "the server closed one";
  EXPECT_GE(server.tls_resumptions(), 1);
}

// The relay takes the request on the kept connection and closes it without
// an answer: a request that changes nothing is sent once more on a new
// connection, a change is never sent twice.
TEST(RelayKeepAlive, BrokenKeptConnection) {
  // requests_of_action counts the arrivals at the server, including the one dropped without an
  // answer: 2 for a read that is repeated, 1 for a change.
  struct Case {
    const char* action;
    bool answered;
    size_t requests_of_action;
  };
  for (const Case& c : {Case{"load_today_records", true, 2}, Case{"ping", true, 2},
                        Case{"save_measurement", false, 1}, Case{"delete_cycle_record", false, 1},
                        Case{"grr_authenticate_operator", false, 1}}) {
    SCOPED_TRACE(c.action);
    std::atomic<int> seen{0};
    HttpsTestServer server([&seen](const auto&) {
      Reply r{200, R"({"ok":true,"data":[]})"};
      // Request 1 is the authenticate call that opens the connection, request 2 is the action
      // under test and is dropped, and request 3, if it comes, is the repeat and gets a normal
      // answer.
      r.drop_connection = ++seen == 2;  // the first request on the kept connection
      return r;
    });
    configure(server.url());
    relay_client::api_post_auth(g_to, QStringLiteral("authenticate"), {});
    const std::string err = what([&] {
      relay_client::api_post_data(g_to, QString::fromLatin1(c.action), {{QStringLiteral("char_id"), 7}});
    });
    const auto requests = server.requests();
    const auto ports = server.client_ports();
    // The total must be checked before ports is indexed: a read gives 1 + 2 = 3 entries, a change
    // only 1 + 1 = 2, so ports[2] exists only in the answered cases.
    ASSERT_EQ(requests.size(), 1 + c.requests_of_action);
    EXPECT_EQ(ports[1], ports[0]) << "the second request went on the kept connection";
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].value(QStringLiteral("action")), QString::fromLatin1(c.action));
    }
    if (c.answered) {
      EXPECT_EQ(err, "<no error>");
      EXPECT_NE(ports[2], ports[0]) << "sent again on a new connection";
    } else {
      // The caller has to hear of the failure, because the relay may have stored the change before
      // it closed the connection.
      EXPECT_NE(err, "<no error>");
    }
  }
}

// The relay closed the kept connection while it was idle: the next request,
// a save included, goes out once on a new connection and succeeds.
TEST(RelayKeepAlive, IdleConnectionClosedByTheRelay) {
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})"}; },
                         /*keep_alive_s=*/1);
  configure(server.url());
  relay_client::api_post_auth(g_to, QStringLiteral("ping"), {});
  // Longer than the server's one second of keep-alive, so the connection is already closed when
  // the save begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(what([] { relay_client::api_post_data(g_to, QStringLiteral("save_measurement"), {}); }),
            "<no error>");
  const auto ports = server.client_ports();
  // Two entries mean the save arrived exactly once: the closed connection was noticed before the
  // form was handed over, so nothing was sent twice.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[1], ports[0]);
}

// Each thread has its own connection; threads do not share a handle.
TEST(RelayKeepAlive, ThreadsPostAtTheSameTime) {
  // The short delay keeps requests open long enough for the four threads to overlap.
  HttpsTestServer server([](const auto&) { return Reply{200, R"({"ok":true,"data":null})", 20}; });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto r = relay_client::post_form(server.url(), {{QStringLiteral("action"), QStringLiteral("ping")}},
                                               5, HttpsTestServer::ca_file());
        // Adds 1 for a good answer and 0 otherwise; the counter is atomic because the threads
        // share it. Four threads with five requests make the 20 expected after the joins.
        ok += r.status == 200 && r.body.contains("\"ok\":true");
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(server.requests().size(), 20u);
}

TEST(RelayKeepAlive, OnlyReadsChangeNothing) {
  for (const char* read : {"ping", "authenticate", "load_today_records", "grr_get_progress"}) {
    EXPECT_TRUE(relay_client::changes_nothing(QString::fromLatin1(read))) << read;
  }
  // Unknown and empty names count as changes, so a new action is not repeated after a broken
  // connection until it is listed as a read. grr_authenticate_operator is among the changes too,
  // unlike the plain authenticate.
  for (const char* change : {"save_measurement", "save_measurement_with_reference", "delete_cycle_record",
                             "update_last_login", "register_user", "grr_post_measurement",
                             "grr_authenticate_operator", "unknown_action", ""}) {
    EXPECT_FALSE(relay_client::changes_nothing(QString::fromLatin1(change))) << change;
  }
}

}  // namespace
