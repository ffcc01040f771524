// The relay store: the forms its data and account services send and how
// they read the answers, against a real HTTPS server.
#include "store/auth_manager.h"
#include "store/relay_store.h"
#include "support/https_test_server.h"

#include <QJsonDocument>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Reply = HttpsTestServer::Reply;
using Form = HttpsTestServer::Form;

// Each test gets a new fixture object, so the scripted replies, the recorded requests and any
// actor set on the store end with the test. A test scripts answers by action name with reply(),
// calls the store, then compares what the server recorded. The store reaches the server just
// through the endpoint built in SetUp().
class RelayRoute : public ::testing::Test {
 protected:
  // The server starts before the store because the endpoint takes its url(). The answer is looked
  // up when a request arrives, so a test may change it between two calls on the same store. An
  // action nobody scripted gets a successful answer with null data; a test that depends on a relay
  // offering nothing relies on this default.
  void SetUp() override {
    server_ = std::make_unique<HttpsTestServer>([this](const Form& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = replies_.find(f.value(QStringLiteral("action")));
      return it != replies_.end() ? it->second : Reply{200, R"({"ok":true,"data":null})"};
    });
    RelayEndpoint to;
    to.url = server_->url();
    to.api_key = QStringLiteral("k");
    to.ca_bundle = HttpsTestServer::ca_file();
    to.test_mode = false;
    store_ = std::make_unique<RelayStore>(to);
  }

  DataStore& store() { return *store_; }

  // Replaces an earlier answer for the same action, which then holds for every later request until
  // it is replaced again. The lock is the one the server's handler takes, so a reply is never
  // swapped while it is being read.
  void reply(const char* action, int status, const char* body) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[QString::fromUtf8(action)] = Reply{status, QByteArray(body)};
  }

  // The fields of the last request, without the envelope.
  Form last_fields() {
    // Needs at least one recorded request, since back() on an empty list is undefined. Taking the
    // two envelope fields out both checks them and leaves a form that can be compared as a whole
    // with form(). The flag travels as the text "false", not as a JSON value.
    Form f = server_->requests().back();
    EXPECT_EQ(f.take(QStringLiteral("api_key")), QStringLiteral("k"));
    EXPECT_EQ(f.take(QStringLiteral("test_mode")), QStringLiteral("false"));
    return f;
  }

  std::unique_ptr<HttpsTestServer> server_;
  std::unique_ptr<RelayStore> store_;
  std::mutex mutex_;
  std::map<QString, Reply> replies_;
};

// Builds the expected form for a comparison with last_fields(). Whole forms are compared, so a
// field the store adds by mistake fails a test just as a missing or changed one does.
Form form(std::initializer_list<std::pair<const char*, QString>> items) {
  Form f;
  for (const auto& [k, v] : items) {
    f.insert(QString::fromUtf8(k), v);
  }
  return f;
}

// A login takes two requests, the check of the account and then the note of the last login. The
// second is scripted to fail with status 500, and the login must still succeed: a failed note does
// not keep a user out.
TEST_F(RelayRoute, AuthenticateReturnsTheAccountAndUpdatesLastLogin) {
  reply("authenticate", 200,
        R"({"ok":true,"data":{"user_name":"관리자","prd_grp_1":"DT, AIO","is_admin":"Y"}})");
  reply("update_last_login", 500, "down");
  const DataStore::Login login = store().authenticate(QStringLiteral("admin"), QStringLiteral("pw"));
  EXPECT_TRUE(login.ok) << login.message.toStdString();
  const auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The password goes out as the result of hash_password(), not as typed. The relay has to compare
  // against the same hash, so a change to that function alters what every login sends.
  EXPECT_EQ(reqs[0].value(QStringLiteral("password")), auth_manager::hash_password(QStringLiteral("pw")));
  EXPECT_EQ(reqs[0].value(QStringLiteral("user_id")), QStringLiteral("admin"));
  EXPECT_EQ(reqs[1].value(QStringLiteral("action")), QStringLiteral("update_last_login"));
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("update_last_login")},
                                 {"user_id", QStringLiteral("admin")}}));
  EXPECT_EQ(login.user_id, QStringLiteral("admin"));
  EXPECT_EQ(login.user_name, QStringLiteral("관리자"));
  auth_manager::Session session;
  // The session splits the group text at the comma and drops the blank after it: "DT, AIO" becomes
  // the two entries DT and AIO. The "Y" of the answer ends up as a true is_admin.
  session.login(login.user_id, login.user_name, login.prd_grp_1, login.is_admin);
  EXPECT_TRUE(session.is_admin);
  EXPECT_EQ(session.prd_grp_1, (QStringList{QStringLiteral("DT"), QStringLiteral("AIO")}));
}

TEST_F(RelayRoute, AuthenticateFailures) {
  struct Case {
    int status;
    const char* body;
    QString expected;  // exact, or a prefix when ending in ": "
  };
  // In order: a refusal with its own text, which is passed on as it is; a refusal without text,
  // which gets the general one; status 500, which counts as a failure although the body says ok;
  // an account without prd_grp_1, which is incomplete and refused; and a body that is no JSON. The
  // last three end in a detail that varies.
  const Case cases[] = {
      {200, R"({"ok":false,"msg":"비활성화된 계정입니다."})", QStringLiteral("비활성화된 계정입니다.")},
      {200, R"({"ok":false})", QStringLiteral("API 오류")},
      {500, R"({"ok":true})", QStringLiteral("API 오류: ")},
      {200, R"({"ok":true,"data":{"user_name":"x","is_admin":"N"}})", QStringLiteral("API 오류: ")},
      {200, "not json", QStringLiteral("API 오류: ")},
  };
  for (const Case& c : cases) {
    reply("authenticate", c.status, c.body);
    const DataStore::Login login = store().authenticate(QStringLiteral("u"), QStringLiteral("p"));
    const QString& msg = login.message;
    EXPECT_FALSE(login.ok) << c.body;
    // For a prefix case the message must also be longer than the prefix, so a bare "API 오류: " with
    // no detail behind it fails. The other cases must match to the last character.
    if (c.expected.endsWith(QStringLiteral(": "))) {
      EXPECT_TRUE(msg.startsWith(c.expected) && msg.size() > c.expected.size())
          << c.body << " -> " << msg.toStdString();
    } else {
      EXPECT_EQ(msg, c.expected) << c.body;
    }
    // A failed login leaves the account fields empty, so a caller that overlooks ok finds no user
    // to work with. The fourth case matters here: its answer does carry a user_name, which must
    // not leak into the result.
    EXPECT_TRUE(login.user_id.isEmpty() && login.user_name.isEmpty()) << "no account: " << c.body;
  }
}

// A relay whose ping does not offer the account changes beyond the
// common ones (an older relay): they are refused with a text that says so
// and nothing is sent; its logins never ask for a new password.
TEST_F(RelayRoute, AccountChangesAreRefusedWhereTheRelayDoesNotOfferThem) {
  // No reply is scripted for ping, so it would get the default answer with null data, which offers
  // no optional service. The account has no must_change_password field either, and a missing field
  // reads as false.
  reply("authenticate", 200, R"({"ok":true,"data":{"user_name":"A","prd_grp_1":"DT","is_admin":"N"}})");
  const DataStore::Login login = store().authenticate(QStringLiteral("u1"), QStringLiteral("p"));
  EXPECT_TRUE(login.ok) << login.message.toStdString();
  EXPECT_FALSE(login.must_change_password);
  // Builds the expected refusal. The action's name stands in the text, so the two calls below must
  // give different messages, each naming its own service.
  const auto refused = [](const char* action) {
    return std::make_pair(false, QStringLiteral("연결된 중계 서버가 이 기능(%1)을 제공하지 않습니다. 중계 서버를 "
                                                "업데이트하거나 내부망에서 다시 시도하세요.")
                                     .arg(QLatin1String(action)));
  };
  EXPECT_EQ(store().update_user(QStringLiteral("u1"), QStringLiteral("이름"), QStringLiteral("DT"), QStringLiteral("N")),
            refused("update_user"));
  EXPECT_EQ(store().change_password(QStringLiteral("u1"), QStringLiteral("p"), QStringLiteral("q")),
            refused("change_password"));
  // Goes through all recorded requests rather than the last one, so a change that was sent first
  // and refused afterwards would be noticed too.
  for (const Form& f : server_->requests()) {
    EXPECT_NE(f.value(QStringLiteral("action")), QStringLiteral("update_user"));
    EXPECT_NE(f.value(QStringLiteral("action")), QStringLiteral("change_password"));
  }
}

TEST_F(RelayRoute, AccountChangesWhereTheRelayOffersThem) {
  // Each optional service is offered by a true flag under its action's name in the ping data. This
  // reply has to be scripted before the store is first used, so that whenever the store asks, it
  // sees the offer.
  reply("ping", 200, R"({"ok":true,"data":{"update_user":true,"change_password":true}})");
  reply("authenticate", 200,
        R"({"ok":true,"data":{"user_name":"A","prd_grp_1":"DT","is_admin":"N","must_change_password":"Y"}})");
  EXPECT_TRUE(store().authenticate(QStringLiteral("u1"), QStringLiteral("p")).must_change_password);
  // From here on the store names who acts. update_user below carries that as actor_id, while
  // change_password does not, although the actor is still set: it identifies the user by user_id
  // and the current password.
  store().set_actor(QStringLiteral("boss"));
  EXPECT_EQ(store().update_user(QStringLiteral("u1"), QStringLiteral("이름"), QStringLiteral("DT,AIO"), QStringLiteral("Y")),
            std::make_pair(true, QString()));
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("update_user")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"user_name", QStringLiteral("이름")},
                                 {"prd_grp_1", QStringLiteral("DT,AIO")},
                                 {"is_admin", QStringLiteral("Y")},
                                 {"actor_id", QStringLiteral("boss")}}));
  EXPECT_EQ(store().change_password(QStringLiteral("u1"), QStringLiteral("p"), QStringLiteral("q")),
            std::make_pair(true, QString()));
  // Both the current and the new password are hashed, each in its own field. Mixing up the two
  // fields would make the relay check the new password against the stored one.
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("change_password")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"password", auth_manager::hash_password(QStringLiteral("p"))},
                                 {"new_password", auth_manager::hash_password(QStringLiteral("q"))}}));
}

TEST_F(RelayRoute, AccountServicesSendTheirFields) {
  EXPECT_TRUE(store()
                  .register_user(QStringLiteral("u1"), QStringLiteral("이름"), QStringLiteral("p"),
                                 QStringLiteral("DT"), QStringLiteral("N"))
                  .first);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("register_user")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"user_name", QStringLiteral("이름")},
                                 {"password", auth_manager::hash_password(QStringLiteral("p"))},
                                 {"prd_grp_1", QStringLiteral("DT")},
                                 {"is_admin", QStringLiteral("N")}}));
  // With no actor set the form has no actor_id at all, not an empty one. The same call is repeated
  // below with an actor to show the difference.
  store().update_user_status(QStringLiteral("u1"), QStringLiteral("N"));
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("update_user_status")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"is_active", QStringLiteral("N")}}));
  store().set_actor(QStringLiteral("boss"));
  store().update_user_status(QStringLiteral("u1"), QStringLiteral("Y"));
  // An empty actor clears the name again. Without this the later requests of the test would still
  // be sent by a store that acts for "boss".
  store().set_actor(QString());
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("update_user_status")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"is_active", QStringLiteral("Y")},
                                 {"actor_id", QStringLiteral("boss")}}));
  // An answer with ok false is no exception for the services that return a pair: it comes back as
  // false with the relay's text unchanged.
  reply("reset_password", 200, R"({"ok":false,"msg":"없는 계정"})");
  EXPECT_EQ(store().reset_password(QStringLiteral("u1"), QString()),
            std::make_pair(false, QStringLiteral("없는 계정")));
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("reset_password")},
                                 {"user_id", QStringLiteral("u1")},
                                 {"password", auth_manager::hash_password(QString())}}));

  reply("get_all_users", 200,
        R"({"ok":true,"data":[{"user_id":"a","user_name":"A","prd_grp_1":"","is_admin":"Y",)"
        R"("is_active":"Y","reg_dt":"2026-12-01 08:00:00","last_login":""}]})");
  const auto users = store().get_all_users();
  ASSERT_EQ(users.size(), 1);
  EXPECT_EQ(users[0].reg_dt, QStringLiteral("2026-12-01 08:00:00"));
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("get_all_users")}}));
  // A list has no place for a refusal, so here it is thrown as SpcError with the relay's text.
  // Returning an empty list instead would look like a system without users.
  reply("get_all_users", 200, R"({"ok":false,"msg":"x"})");
  try {
    store().get_all_users();
    ADD_FAILURE() << "a refused list came back as a list";
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("x"));
  }
}

TEST_F(RelayRoute, SaveMeasurement) {
  reply("save_measurement", 200, R"({"ok":true,"data":{"rep_val":10.1,"lot_no":"DT-20261215-03"}})");
  // The four values cover the forms an entry can have: a number, a number typed as text, a null
  // and an empty text. The sample is accepted as long as one of them is valid; the last save with
  // {QString()} below has none and is refused.
  const auto [rep, lot] = store().save_measurement(
      101, QStringLiteral("DT"), QStringLiteral("op01"),
      {10.0, QStringLiteral("10.2"), QVariant(), QString()}, QString(), QStringLiteral("m"));
  EXPECT_DOUBLE_EQ(rep, 10.1);
  EXPECT_EQ(lot, QStringLiteral("DT-20261215-03"));
  // The values travel as one JSON array that keeps each entry's kind and position: 10.0 becomes
  // 10, the text stays "10.2" in quotes, the null QVariant becomes null and the empty text "". Lot
  // and product are sent as empty fields rather than left out.
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("save_measurement")},
                                 {"char_id", QStringLiteral("101")},
                                 {"prd_grp_1", QStringLiteral("DT")},
                                 {"worker_id", QStringLiteral("op01")},
                                 {"lot_no", QString()},
                                 {"memo", QStringLiteral("m")},
                                 {"prod", QString()},
                                 {"values", QStringLiteral(R"([10,"10.2",null,""])")}}));

  // A success must bring both rep_val and lot_no. Null data, a lot without a value and a value
  // without a lot each throw, so the caller never shows a made-up result for the sample.
  for (const char* body : {R"({"ok":true,"data":null})", R"({"ok":true,"data":{"lot_no":"x"}})",
                           R"({"ok":true,"data":{"rep_val":1}})"}) {
    reply("save_measurement", 200, body);
    EXPECT_THROW(store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1.0}),
                 SpcError)
        << body;
  }
  // The number of requests so far is the yardstick for the checks below: it must not move when the
  // store refuses a sample by itself.
  const size_t sent = server_->requests().size();
  EXPECT_THROW(store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {QString()}),
               SpcError);
  EXPECT_EQ(server_->requests().size(), sent) << "nothing valid: nothing sent";

  // A value too large to take a mean of is refused here too, before anything is sent.
  for (const auto& save : std::initializer_list<std::function<void()>>{
           [this] { store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1e308, 1e308}); },
           [this] {
             store().save_measurement_with_reference(1, QStringLiteral("DT"), QStringLiteral("w"),
                                                         QStringLiteral("P-1"), {1e308, 1e308});
           }}) {
    // Each 1e308 is a valid double, but their sum of 2e308 exceeds the largest one, about 1.8e308,
    // so the mean would be infinite. Both ways of saving must name the first offending value and
    // the allowed range, and both must do so before the request.
    try {
      save();
      ADD_FAILURE() << "sent";
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("측정값 1e+308 은(는) 허용 범위(-1e+12 ~ 1e+12)를 벗어났습니다."));
    }
  }
  EXPECT_EQ(server_->requests().size(), sent) << "an absurd value: nothing sent";
}

TEST_F(RelayRoute, ListsAndCycles) {
  reply("load_char_master", 200,
        R"({"ok":true,"data":[{"char_id":7,"char_type":"PROCESS","char_name":"x","sample_size":5,)"
        R"("collect_type":"AUTO","usl":1.5,"lsl":null,"target":null,"unit":"","use_weight_ref":true}]})");
  const auto chars = store().load_char_master(QStringLiteral("AIO"));
  ASSERT_EQ(chars.size(), 1);
  // The relay sends this flag as a JSON boolean here, and it arrives as a bool in the record.
  // Limits that are null in the answer, such as lsl, are allowed.
  EXPECT_TRUE(chars[0].use_weight_ref);
  EXPECT_EQ(chars[0].usl, 1.5);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("load_char_master")},
                                 {"prd_grp_1", QStringLiteral("AIO")}}));

  // Builds ten records by hand, L10 down to L1, because the relay delivers the newest first. The
  // order is what the check of the cycles below depends on.
  QByteArray rows = R"({"ok":true,"data":[)";
  for (int i = 10; i >= 1; --i) {  // newest first
    // The first arg() fills every %1, that is the lot, the first value and rep_val. The second
    // fills %2 with the minute padded to two digits, so i = 3 gives "10:03" and i = 10 gives
    // "10:10".
    rows += QStringLiteral(R"({"lot_no":"L%1","meas_dt":"2026-12-15 10:%2","vals":[%1,null,null,null,null],"rep_val":%1})")
                .arg(i)
                .arg(i, 2, 10, QLatin1Char('0'))
                .toUtf8();
    // A comma follows each record but the last, where i is 1; there the array and the object are
    // closed instead. A trailing comma would make the body invalid JSON.
    rows += i > 1 ? "," : "]}";
  }
  reply("load_today_records", 200, rows.constData());
  const auto hist = store().load_today_records(7);
  ASSERT_EQ(hist.size(), 10);
  EXPECT_EQ(hist[0].lot_no, QStringLiteral("L10"));
  // The ten records are turned round to L1 up to L10 and the first five are kept, so L1 is cycle 0
  // and L5 is cycle 4. L6 to L10 are not among the cycles, though load_today_records() does return
  // them.
  const auto cycles = store().load_today_cycles(7);
  ASSERT_EQ(cycles.size(), 5);
  EXPECT_EQ(cycles[0].lot_no, QStringLiteral("L1")) << "reversed to oldest first";
  EXPECT_EQ(cycles[4].lot_no, QStringLiteral("L5"));
  // Cycles have no service of their own: the store asks for the day's records and derives the
  // cycles itself, so both calls send the same form.
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("load_today_records")},
                                 {"char_id", QStringLiteral("7")}}));
  reply("load_today_records", 200, R"({"ok":true,"data":null})");
  EXPECT_TRUE(store().load_today_cycles(7).isEmpty());

  // Without an actor and a replacing sample the form holds neither actor_id nor
  // replaced_by_group_id. The index is passed on as given, counted from 0 like the cycles above.
  store().delete_cycle_record(7, QStringLiteral("DT"), 2);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("delete_cycle_record")},
                                 {"char_id", QStringLiteral("7")},
                                 {"prd_grp_1", QStringLiteral("DT")},
                                 {"cycle_index", QStringLiteral("2")}}));
  // With an actor named and the replacing sample known, both travel
  // for the relay's trace.
  store().set_actor(QStringLiteral("op01"));
  store().delete_cycle_record(7, QStringLiteral("DT"), 1, 4711);
  store().set_actor(QString());
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("delete_cycle_record")},
                                 {"char_id", QStringLiteral("7")},
                                 {"prd_grp_1", QStringLiteral("DT")},
                                 {"cycle_index", QStringLiteral("1")},
                                 {"actor_id", QStringLiteral("op01")},
                                 {"replaced_by_group_id", QStringLiteral("4711")}}));

  reply("find_all_char_ids_by_name", 200,
        R"({"ok":true,"data":[{"char_id":1,"prd_grp_1":"AIO"},{"char_id":2,"prd_grp_1":"DT"}]})");
  reply("save_measurement", 200, R"({"ok":true,"data":{"rep_val":0.5,"lot_no":"X"}})");
  // The name is first resolved to one characteristic per group, then the sample is saved for each
  // of them in the order of that answer. With ids 1 (AIO) and 2 (DT) the second result belongs to
  // DT and the last request carries char_id 2.
  const auto all = store().save_measurement_all_groups(QStringLiteral("j"), QStringLiteral("w"), {0.5});
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[1].prd_grp_1, QStringLiteral("DT"));
  EXPECT_EQ(last_fields().value(QStringLiteral("char_id")), QStringLiteral("2"));
}

TEST_F(RelayRoute, RecentSamplesAndCharacteristicById) {
  reply("load_recent_samples", 200,
        R"({"ok":true,"data":[{"group_id":7,"measure_dt":"2026-03-01 08:00:00",)"
        R"("vals":[1.5,null,2,null,null,null,null,null,null,3],"rep_val":2},)"
        R"({"group_id":9,"measure_dt":"2026-03-02 08:00:00","vals":[4],"rep_val":null}]})");
  const auto samples = store().load_recent_samples(101, 25);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("load_recent_samples")},
                                 {"char_id", QStringLiteral("101")},
                                 {"limit", QStringLiteral("25")}}));
  // The nulls keep their places: the first sample has 1.5 at index 0, nothing at 1 and 3 at index
  // 9. The second sends a single value and no rep_val, which must come back as an empty optional
  // and not as 0, a possible measurement.
  ASSERT_EQ(samples.size(), 2);
  EXPECT_EQ(samples[0].group_id, 7);
  EXPECT_EQ(samples[0].measure_dt, QStringLiteral("2026-03-01 08:00:00"));
  EXPECT_EQ(samples[0].vals[0], 1.5);
  EXPECT_FALSE(samples[0].vals[1].has_value());
  EXPECT_EQ(samples[0].vals[9], 3.0);
  EXPECT_EQ(samples[0].rep_val, 2.0);
  EXPECT_EQ(samples[1].group_id, 9);
  EXPECT_FALSE(samples[1].rep_val.has_value());

  const size_t sent = server_->requests().size();
  // A limit of 0 is refused before any request, as the unchanged count on the next line shows.
  EXPECT_THROW(store().load_recent_samples(101, 0), SpcError);
  EXPECT_EQ(server_->requests().size(), sent) << "a bad limit is not sent";

  reply("load_recent_samples", 200, R"({"ok":false,"msg":"중계 서버 오류"})");
  try {
    store().load_recent_samples(101, 25);
    ADD_FAILURE() << "no error";
  } catch (const SpcError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("중계 서버 오류"));
  }

  reply("load_char_record", 200,
        R"({"ok":true,"data":{"char_id":101,"char_type":"PROCESS","char_name":"토크","sample_size":5,)"
        R"("collect_type":"MANUAL","usl":12,"lsl":8,"target":null,"unit":"Nm","use_weight_ref":false}})");
  const auto c = store().load_char_record(101);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->sample_size, 5);
  EXPECT_EQ(c->lsl, 8.0);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("load_char_record")},
                                 {"char_id", QStringLiteral("101")}}));
  // Null data means that there is no such characteristic. That is an ordinary answer and gives an
  // empty optional, unlike a refused request for samples, which throws.
  reply("load_char_record", 200, R"({"ok":true,"data":null})");
  EXPECT_FALSE(store().load_char_record(101).has_value());
}

TEST_F(RelayRoute, References) {
  reply("fetch_reference", 200, R"({"ok":true,"data":{"ref_val":12.5}})");
  EXPECT_EQ(store().fetch_reference(QStringLiteral("P"), 3), 12.5);
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("fetch_reference")},
                                 {"prod", QStringLiteral("P")},
                                 {"char_id", QStringLiteral("3")}}));
  // Looking up a reference never throws for these answers: null, an array in place of the object,
  // a refusal and a body that is no JSON all read as "no reference". The saving below is stricter.
  for (const char* body : {R"({"ok":true,"data":null})", R"({"ok":true,"data":[1]})",
                           R"({"ok":false,"msg":"x"})", "garbage"}) {
    reply("fetch_reference", 200, body);
    EXPECT_FALSE(store().fetch_reference(QStringLiteral("P"), 3).has_value()) << body;
  }

  // The answer leaves out the raw mean and the mark of a first registration. The store then takes
  // the mean of the values it sent, (10 + 10.5) / 2 = 10.25, and treats the registration as not
  // the first.
  reply("save_measurement_with_reference", 200,
        R"({"ok":true,"data":{"rep_val":0.25,"ref_val":10,"lot_no":"DT-1"}})");
  const auto r = store().save_measurement_with_reference(
      3, QStringLiteral("DT"), QStringLiteral("w"), QStringLiteral(" P "), {10.0, 10.5});
  EXPECT_DOUBLE_EQ(r.rep_val, 0.25);
  EXPECT_DOUBLE_EQ(r.raw_mean, 10.25) << "falls back to the local mean";
  EXPECT_FALSE(r.is_first_registration);
  // The product was passed as " P " and goes out as "P". Untrimmed, the same product could be
  // looked up under two different keys.
  EXPECT_EQ(last_fields(), form({{"action", QStringLiteral("save_measurement_with_reference")},
                                 {"char_id", QStringLiteral("3")},
                                 {"prd_grp_1", QStringLiteral("DT")},
                                 {"worker_id", QStringLiteral("w")},
                                 {"prod", QStringLiteral("P")},
                                 {"lot_no", QString()},
                                 {"memo", QString()},
                                 {"values", QStringLiteral("[10,10.5]")}}));
  // A saved sample without ref_val is an error, not a case for a fallback: the mean can be worked
  // out at the station, the reference the relay used cannot.
  reply("save_measurement_with_reference", 200, R"({"ok":true,"data":{"rep_val":0.25,"lot_no":"x"}})");
  EXPECT_THROW(store().save_measurement_with_reference(3, QStringLiteral("DT"), QStringLiteral("w"),
                                                           QStringLiteral("P"), {1.0}),
               SpcError);
}

}  // namespace
