// The client's relay route against the spc-relay program, through real
// HTTPS: the client picks the relay at start-up, and one scenario stores
// exactly the same rows through the relay as through the direct route.
#include "relay_fixture.h"

#include "relay/grr_store.h"

#include "store/auth_manager.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/relay_client.h"
#include "store/route.h"
#include "store/sql_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlRecord>

namespace {

// Converts to std::string so that a failed EXPECT_EQ prints the differing entries as readable
// text.
std::vector<std::string> lines(const QStringList& l) {
  std::vector<std::string> out;
  for (const QString& s : l) {
    out.push_back(s.toStdString());
  }
  return out;
}

// Runs once for each engine. The client side is built from an AppConfig only, so a test takes the
// same path as the program: route::decide reads the configuration and returns a store or a
// message.
class RelayEndToEnd : public ::testing::TestWithParam<Engine> {
 protected:
  // The client's configuration for a relay over db (test mode on); its own
  // database is unreachable.
  AppConfig start_client_on_relay(const TempDatabase& db) {
    // The relay has to run before its URL and CA file can be read. The member keeps the process
    // alive after this function returns; a second call in one test would end the first relay.
    relay_ = std::make_unique<RelayProcess>(db.db());
    AppConfig cfg;
    cfg.file = QStringLiteral("(client)");
    cfg.db.engine = Engine::Sqlite;
    // SQLite does not create missing directories, so a client that went direct would fail here
    // instead of quietly filling a database of its own.
    cfg.db.path = QStringLiteral("/nonexistent/spc.sqlite");
    cfg.test_mode = true;
    cfg.api_url = relay_->url();
    cfg.api_key = QString::fromLatin1(RELAY_TEST_KEY);
    cfg.ca_bundle = relay_->ca_file();
    return cfg;
  }

  // Both databases of a parity test need this same seed, as the scenarios refer to its ids. Items
  // 101 (DT) and 201 (AIO) share one name, which gives the save for all groups two groups to find.
  static void seed_master(const TempDatabase& db) {
    const auto t = db_manager::table_set(db.db(), true);
    DbConnection c = DbConnection::open(db.db(), 5);
    const QString sql = QStringLiteral(
        "INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, USL, LSL, "
        "TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .arg(t.master);
    c.exec(sql, {101, QStringLiteral("DT"), QStringLiteral("PROCESS"), QStringLiteral("체결 토크"), 5,
                 QStringLiteral("AUTO"), 12.0, 8.0, 10.0, QStringLiteral("kgf·cm"), QStringLiteral("N"),
                 QStringLiteral("Y")});
    // Sample size, collection type, target, unit and weight flag are NULL here, so reading and
    // saving also meet an item that has little more than its limits.
    c.exec(sql, {201, QStringLiteral("AIO"), QStringLiteral("PROCESS"), QStringLiteral("체결 토크"),
                 QVariant(QMetaType::fromType<int>()), null_text(), 12.0, 8.0, null_number(), null_text(), null_text(),
                 QStringLiteral("Y")});
    // The item for the weight reference: its flag is Y and it has no limits or target, so those
    // columns are stored as NULL in its samples too.
    c.exec(sql, {103, QStringLiteral("DT"), QStringLiteral("QUALITY"), QStringLiteral("제품 중량"), 5,
                 QStringLiteral("MANUAL"), null_number(), null_number(), null_number(), QStringLiteral("g"),
                 QStringLiteral("Y"), QStringLiteral("Y")});
  }

  std::unique_ptr<RelayProcess> relay_;
};

// Accounts, master, saves with and without lot number, all groups, cycles
// and deletion, weight reference. Returns what the services answered.
QStringList run_scenario(DataStore& store) {
  QStringList seen;
  const auto pair = [&](const DataStore::Result& r) {
    seen << QStringLiteral("%1 %2").arg(r.first).arg(r.second);
  };
  // What the client keeps after each successful login: the session, and
  // the store's actor.
  auth_manager::Session session;
  // A refused login is recorded as well but leaves session and actor as they were, so the session
  // line further down shows the last login that succeeded.
  const auto login = [&](const DataStore::Login& l) {
    pair({l.ok, l.message});
    if (l.ok) {
      session.login(l.user_id, l.user_name, l.prd_grp_1, l.is_admin);
      store.set_actor(l.user_id);
    }
  };
  pair(store.register_user(QStringLiteral("op01"), QStringLiteral("김작업"), QStringLiteral(" pw 1 "),
                           QStringLiteral("DT, AIO"), QStringLiteral("N")));
  pair(store.register_user(QStringLiteral("boss"), QStringLiteral("관리자"), QStringLiteral("adm"),
                           QStringLiteral("DT"), QStringLiteral("Y")));
  // The same id a second time: what counts is that both routes give the same answer to the
  // duplicate.
  pair(store.register_user(QStringLiteral("op01"), QStringLiteral("중복"), QStringLiteral("x"), QString(),
                           QStringLiteral("N")));
  // The account is switched off before its first login, so the right password meets an inactive
  // account. After the reset the old password is tried once more, and only the last login has both
  // an active account and the current password.
  pair(store.update_user_status(QStringLiteral("op01"), QStringLiteral("N")));
  login(store.authenticate(QStringLiteral("op01"), QStringLiteral(" pw 1 ")));
  pair(store.update_user_status(QStringLiteral("op01"), QStringLiteral("Y")));
  pair(store.reset_password(QStringLiteral("op01"), QStringLiteral("pw2")));
  login(store.authenticate(QStringLiteral("op01"), QStringLiteral(" pw 1 ")));
  login(store.authenticate(QStringLiteral("op01"), QStringLiteral("pw2")));
  // The groups are joined with a bar, not a comma, so the line shows how the registered text "DT,
  // AIO" was split and whether the space was dropped.
  seen << QStringLiteral("session %1 %2 %3 %4")
              .arg(session.user_id, session.user_name, session.prd_grp_1.join(QLatin1Char('|')))
              .arg(session.is_admin);
  const auto users = store.get_all_users();
  seen << QStringLiteral("users %1").arg(users.size());
  for (const auto& u : users) {
    // Only the presence of a last login is noted; the time itself differs between the two runs.
    seen << QStringLiteral("%1 %2 %3 %4 last_login:%5").arg(u.user_id, u.prd_grp_1, u.is_admin, u.is_active)
                .arg(!u.last_login.isEmpty());
  }

  for (const CharRecord& c : store.load_char_master(QStringLiteral("DT"))) {
    // The compact JSON puts everything to_json writes on one line, so a field lost or changed on
    // one route shows up without being named here.
    seen << QString::fromUtf8(QJsonDocument(c.to_json()).toJson(QJsonDocument::Compact));
  }
  // One value is text among numbers. Form fields carry text only, so the relay route must bring
  // numbers and text back to the same stored values as the direct one.
  const QVariantList five{10.0, QStringLiteral("10.2"), 9.8, 10.4, 10.1};
  const auto add = [&](const std::pair<double, QString>& r) { seen << QStringLiteral("%1 %2").arg(r.first).arg(r.second); };
  add(store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), five));
  // An empty text and a null stand between the numbers 3 and 4, so the routes must agree on how
  // gaps are treated. The lot number has outer spaces for the same reason.
  add(store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {QString(), 3, QVariant(), 4},
                             QStringLiteral(" LOT 7 "), QStringLiteral("메모")));
  // Ten values fill VAL_1 to VAL_10, twice the sample size of 5 in the master, and come with a
  // product but no lot number or memo.
  add(store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"),
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, QString(), QString(), QStringLiteral("P-1")));
  // This save goes by item name instead of id and answers with a list, one entry per group saved,
  // each with its own lot number.
  for (const auto& g :
       store.save_measurement_all_groups(QStringLiteral("체결 토크"), QStringLiteral("op01"), {11.0, 11.5})) {
    seen << QStringLiteral("all %1 %2 %3").arg(g.rep_val).arg(g.lot_no, g.prd_grp_1);
  }
  seen << QStringLiteral("cycles %1").arg(store.load_today_cycles(101).size());
  // Cycle indexes count from zero: 1 is the second cycle, and 7 is the "cycle 8" of the text
  // below. Item 101 has had four saves at most by now, so 7 lies past the end; whether that is
  // refused or passes, one line is recorded.
  store.delete_cycle_record(101, QStringLiteral("DT"), 1);
  try {
    store.delete_cycle_record(101, QStringLiteral("DT"), 7);
    seen << QStringLiteral("deleting cycle 8: ok");
  } catch (const SpcError& e) {
    seen << QStringLiteral("deleting cycle 8: %1").arg(e.message());
  }
  // Read after the deletion, so the GROUP_ID of each remaining record must lead to its index as
  // counted now, not as it was when saved.
  for (const TodayRecord& r : store.load_today_records(101)) {
    seen << QStringLiteral("today %1 %2").arg(r.lot_no).arg(r.rep_val.value_or(-1));
    // Each sample is found again at its cycle index by its GROUP_ID.
    const std::optional<int> index = r.group_id ? store.find_cycle_index(101, *r.group_id) : std::nullopt;
    seen << QStringLiteral("cycle index %1").arg(index ? QString::number(*index) : QStringLiteral("none"));
  }
  seen << QStringLiteral("unknown sample %1").arg(store.find_cycle_index(101, -5).has_value());
  // A save after the deletion shows whether both routes number the next lot alike; stored_rows
  // compares LOT_NO.
  add(store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {9.5}));

  for (const StoredSample& s : store.load_recent_samples(101, 4)) {
    QStringList vals;
    for (const auto& v : s.vals) {
      vals << (v ? QString::number(*v) : QStringLiteral("-"));
    }
    // The group ids can be compared because both databases start out new and get the same saves in
    // the same order. Of the time only the length is noted: the instant differs, the format must
    // not.
    seen << QStringLiteral("recent %1 %2 %3 %4")
                .arg(s.group_id)
                .arg(vals.join(QLatin1Char(',')))
                .arg(s.rep_val.value_or(-1))
                .arg(s.measure_dt.size());
  }
  const auto record = store.load_char_record(101);
  seen << QStringLiteral("char %1 %2 unknown %3")
              .arg(record ? record->char_name : QStringLiteral("none"))
              .arg(record ? record->sample_size : 0)
              .arg(store.load_char_record(999).has_value());
  seen << QStringLiteral("ref before %1").arg(store.fetch_reference(QStringLiteral("P-9"), 103).has_value());
  // The product is saved with outer spaces but looked up without them. The two pairs average
  // 100.25 and 100.75, so the answers tell whether the second save kept the first reference or
  // took its own.
  for (const QVariantList& v : {QVariantList{100.0, 100.5}, QVariantList{100.5, 101.0}}) {
    const auto r = store.save_measurement_with_reference(103, QStringLiteral("DT"), QStringLiteral("op01"),
                                                         QStringLiteral(" P-9 "), v);
    seen << QStringLiteral("ref %1 %2 %3 %4 %5").arg(r.rep_val).arg(r.raw_mean).arg(r.ref_val)
                .arg(r.is_first_registration).arg(r.lot_no);
  }
  seen << QStringLiteral("ref after %1").arg(store.fetch_reference(QStringLiteral("P-9"), 103).value_or(-1));
  // Text that is no number. A line is added only on refusal, so a route that accepted the value
  // would come out one line short.
  try {
    store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {QStringLiteral("abc")});
  } catch (const SpcError& e) {
    seen << QStringLiteral("refused %1").arg(e.message());
  }
  return seen;
}

// The stored rows of the test tables, without ids and server time stamps.
QStringList stored_rows(const DatabaseConfig& db) {
  const auto t = db_manager::table_set(db, true);
  DbConnection c = DbConnection::open(db, 5);
  // Each query has an ORDER BY, since rows otherwise come in no promised order and the lists are
  // compared entry by entry. Times that differ between runs are reduced to 0 or 1 for absent or
  // present.
  const QString queries[] = {
      QStringLiteral("SELECT MEASURE_DATE, LOT_NO, WORKER_ID, MEMO, PRD_GRP_1, PROD FROM %1 ORDER BY GROUP_ID").arg(t.group),
      QStringLiteral("SELECT CHAR_ID, MEASURE_DATE, USL, LSL, TARGET_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, "
                     "VAL_7, VAL_8, VAL_9, VAL_10, REP_VAL FROM %1 ORDER BY GROUP_ID").arg(t.raw),
      QStringLiteral("SELECT USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, IS_ACTIVE, "
                     "CASE WHEN LAST_LOGIN IS NULL THEN 0 ELSE 1 END FROM %1 ORDER BY USER_ID").arg(t.user),
      QStringLiteral("SELECT PROD, CHAR_ID, REF_VAL, PRD_GRP_1, FIRST_LOT, REG_USER, "
                     "CASE WHEN REG_DT IS NULL THEN 0 ELSE 1 END FROM %1 ORDER BY PROD, CHAR_ID").arg(t.wref),
  };
  QStringList rows;
  for (const QString& sql : queries) {
    QSqlQuery q = c.exec(sql);
    while (q.next()) {
      QStringList cols;
      for (int i = 0; i < q.record().count(); ++i) {
        const QVariant v = q.value(i);
        // NULL is tested first: a null QVariant converts to 0 or to an empty text and could no
        // longer be told from a stored one.
        if (v.isNull()) {
          cols << QStringLiteral("NULL");
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int ||
                   v.typeId() == QMetaType::LongLong) {
          // Seventeen significant digits tell any two different doubles apart, so a value that
          // lost precision on its way through the form text is noticed.
          cols << QString::number(v.toDouble(), 'g', 17);
        } else {
          // Drivers may hand a decimal over as text. Parsing it first makes the text 12.00 and the
          // double 12 both come out as 12; what does not parse stays as it is.
          bool ok = false;
          const double d = v.toString().toDouble(&ok);
          cols << (ok ? QString::number(d, 'g', 17) : v.toString());
        }
      }
      rows << cols.join(QLatin1Char('|'));
    }
    // Closes each table, even an empty one, so rows cannot seem to move from one table to the
    // next.
    rows << QStringLiteral("--");
  }
  return rows;
}

// The direct run supplies the expected values and the relay must match them, first in what it
// answers, then in what it stored. Each route has its own database of the same engine.
TEST_P(RelayEndToEnd, ParityOfDirectAndRelayRoutes) {
  const auto direct_db = TempDatabase::create(GetParam());
  const auto relay_db = TempDatabase::create(GetParam());
  seed_master(*direct_db);
  seed_master(*relay_db);

  const std::unique_ptr<SqlStore> direct = route::direct_store(direct_db->app_config(true));
  const QStringList direct_answers = run_scenario(*direct);

  const route::Decision relay = route::decide(start_client_on_relay(*relay_db));
  ASSERT_TRUE(relay.store) << relay.message.toStdString();
  EXPECT_EQ(relay.message, QStringLiteral("외부망 API 중계 연결 [TEST 모드]"));
  // Without this check a direct store would be compared with a direct store, and the test would
  // prove nothing about the relay.
  ASSERT_TRUE(relay.store->via_relay());
  const QStringList relay_answers = run_scenario(*relay.store);

  // One difference is by design: the relay does not hand out its database's
  // error texts. Everything else is the same.
  EXPECT_EQ(lines(relay_answers), lines(direct_answers));
  const QStringList direct_rows = stored_rows(direct_db->db());
  EXPECT_EQ(lines(stored_rows(relay_db->db())), lines(direct_rows));
  // The four separator lines count too, so more than 14 means at least eleven stored rows.
  EXPECT_GT(direct_rows.size(), 14);  // the scenario stored something in every table
}

// An account's life beyond the operator table's columns: the first login
// after a registration or a reset asks for a new password until the
// operator chose one; name, groups and administrator flag change later.
// One line per answer: ok|message|whether a new password is asked for.
QStringList run_account_scenario(DataStore& s) {
  QStringList out;
  const auto result = [&out](const DataStore::Result& r) {
    out << QStringLiteral("%1|%2").arg(r.first ? "ok" : "refused", r.second);
  };
  const auto login = [&](const QString& id, const QString& pw) {
    const DataStore::Login l = s.authenticate(id, pw);
    out << QStringLiteral("%1|%2|%3").arg(l.ok ? "ok" : "refused", l.message, l.must_change_password ? "Y" : "N");
  };
  const QString u1 = QStringLiteral("u1");
  // The login helper below does not change the actor, so it stays admin throughout. The audit
  // trail relies on this to show who did what.
  s.set_actor(QStringLiteral("admin"));
  result(s.register_user(u1, QStringLiteral("첫째"), QStringLiteral("ab1234"), QStringLiteral("DT,AIO"), QStringLiteral("N")));
  login(u1, QStringLiteral("ab1234"));
  // Three refused attempts: wrong current password, new one equal to the old, new one empty. Each
  // must leave ab1234 in force, or the fourth call, which gives it as the current password, would
  // fail.
  result(s.change_password(u1, QStringLiteral("wrong"), QStringLiteral("n3w-pass")));
  result(s.change_password(u1, QStringLiteral("ab1234"), QStringLiteral("ab1234")));
  result(s.change_password(u1, QStringLiteral("ab1234"), QString()));
  result(s.change_password(u1, QStringLiteral("ab1234"), QStringLiteral("n3w-pass")));
  login(u1, QStringLiteral("n3w-pass"));
  login(u1, QStringLiteral("ab1234"));
  // Resets to the very text used at registration. The next login asks for a new password again
  // because of the reset, not because of what the password is.
  result(s.reset_password(u1, QStringLiteral("ab1234")));
  login(u1, QStringLiteral("ab1234"));
  result(s.update_user(u1, QStringLiteral("첫째 반장"), QStringLiteral("AIO,NPC"), QStringLiteral("Y")));
  result(s.update_user(QStringLiteral("ghost"), QStringLiteral("유령"), QString(), QStringLiteral("N")));
  // Refused for the empty name. The list at the end still shows AIO,NPC and Y, so the DT and N
  // given here were not stored in part.
  result(s.update_user(u1, QString(), QStringLiteral("DT"), QStringLiteral("N")));
  result(s.update_user_status(u1, QStringLiteral("N")));
  // The current password is right, but the account was just switched off, and that is the reason
  // the answer gives.
  result(s.change_password(u1, QStringLiteral("ab1234"), QStringLiteral("other")));
  for (const UserRecord& u : s.get_all_users()) {
    out << QStringLiteral("%1|%2|%3|%4").arg(u.user_id, u.user_name, u.prd_grp_1, u.is_admin);
  }
  return out;
}

TEST_P(RelayEndToEnd, AccountChangesAlikeOnBothRoutes) {
  const auto direct_db = TempDatabase::create(GetParam());
  const auto relay_db = TempDatabase::create(GetParam());
  const std::unique_ptr<SqlStore> direct = route::direct_store(direct_db->app_config(true));
  const QStringList answers = run_account_scenario(*direct);
  // Spelled out instead of only compared between routes, so a mistake shared by both is caught as
  // well. The relay's answers are then held against this same list.
  EXPECT_EQ(lines(answers), lines({
                                "ok|",
                                "ok||Y",
                                "refused|현재 비밀번호가 올바르지 않습니다.",
                                "refused|현재 비밀번호와 다른 새 비밀번호를 입력하세요.",
                                "refused|새 비밀번호를 입력하세요.",
                                "ok|",
                                "ok||N",
                                "refused|아이디 또는 비밀번호가 올바르지 않습니다.|N",
                                "ok|",
                                "ok||Y",
                                "ok|",
                                "refused|존재하지 않는 아이디: ghost",
                                "refused|성명은 필수입니다.",
                                "ok|",
                                "refused|비활성화된 계정입니다.",
                                "u1|첫째 반장|AIO,NPC|Y",
                            }));
  const route::Decision relay = route::decide(start_client_on_relay(*relay_db));
  ASSERT_TRUE(relay.store) << relay.message.toStdString();
  relay.store->set_actor(QStringLiteral("admin"));
  EXPECT_EQ(lines(run_account_scenario(*relay.store)), lines(answers));

  // Both kept the same trail, and the operator table only its own columns.
  const auto trail = [](const TempDatabase& db) {
    const auto t = db_manager::table_set(db.db(), true);
    DbConnection c = DbConnection::open(db.db(), 5);
    // AUDIT_ID gives the order in which the entries were written.
    QSqlQuery q = c.exec(QStringLiteral("SELECT ACTOR_ID, USER_ID, ACTION FROM %1 ORDER BY AUDIT_ID").arg(t.account_audit));
    QStringList rows;
    while (q.next()) {
      rows << QStringLiteral("%1 %2 %3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    }
    // Counts columns, not rows. The mark that a new password is due must not show up as a ninth
    // column.
    EXPECT_EQ(c.exec(QStringLiteral("SELECT * FROM %1").arg(t.user)).record().count(), 8);
    return rows;
  };
  const QStringList direct_trail = trail(*direct_db);
  // Five entries for the five changes that succeeded: refused calls and logins leave none. The
  // password change names u1 as its actor although the store's actor is admin.
  EXPECT_EQ(lines(direct_trail), lines({"admin u1 REGISTER", "u1 u1 PASSWORD_CHANGE", "admin u1 PASSWORD_RESET",
                                        "admin u1 EDIT", "admin u1 STATUS"}));
  EXPECT_EQ(lines(trail(*relay_db)), lines(direct_trail));
}

TEST_P(RelayEndToEnd, RefusedKeyFailsStartUpAndStudyDialogRoute) {
  const auto db = TempDatabase::create(GetParam());
  seed_master(*db);
  const AppConfig cfg = start_client_on_relay(*db);
  const RelayEndpoint endpoint = RelayEndpoint::from(cfg);

  // The study dialog's relay calls.
  {
    // The study is written straight into the relay's database, in the test tables, because the
    // client's configuration has test mode on. One operator, one part and two trials make two
    // cells to measure.
    DbConnection c = DbConnection::open(db->db(), 5);
    const auto t = grr_store::tables(db->db(), true);
    grr_store::Study s;
    s.study_code = QStringLiteral("GRR-E2E");
    s.study_name = QStringLiteral("스터디");
    s.num_operators = 1;
    s.num_parts = 1;
    s.num_trials = 2;
    s.usl = 5.0;
    grr_store::create_study(c, t, s);
    // The PIN is made by the store and returned here; the calls below that act for the operator
    // need it.
    const QString pin = grr_store::add_operator(c, t, s.study_code, QStringLiteral("op01"), QStringLiteral("김"));

    using relay_client::api_post_grr;
    const QJsonValue look = api_post_grr(endpoint, QStringLiteral("grr_get_study_operators"),
                                         {{QStringLiteral("study_code"), QStringLiteral("GRR-E2E")}});
    EXPECT_EQ(look[QStringLiteral("operators")].toArray().size(), 1);
    const QJsonValue a = api_post_grr(endpoint, QStringLiteral("grr_authenticate_operator"),
                                      {{QStringLiteral("study_code"), QStringLiteral("GRR-E2E")},
                                       {QStringLiteral("operator_id"), QStringLiteral("op01")},
                                       {QStringLiteral("pin"), pin}});
    const QJsonValue study_id = a[QStringLiteral("study_id")];
    // Trial 2 is sent before trial 1, so the answer must be one of two done, and the progress must
    // name trial 2 instead of assuming that trials come in order.
    const relay_client::Fields post{{QStringLiteral("study_id"), study_id.toVariant()},
                                    {QStringLiteral("part_no"), 1},
                                    {QStringLiteral("trial_no"), 2},
                                    {QStringLiteral("measured_value"), 4.25},
                                    {QStringLiteral("worker_id"), QStringLiteral("op01")},
                                    {QStringLiteral("pin"), pin}};
    const QJsonValue done = api_post_grr(endpoint, QStringLiteral("grr_post_measurement"), post);
    EXPECT_EQ(done[QStringLiteral("my_done")].toInt(), 1);
    EXPECT_EQ(done[QStringLiteral("my_total")].toInt(), 2);
    try {
      // The same fields again. The refusal has to arrive as an SpcError with the relay's own text,
      // naming the part and trial.
      api_post_grr(endpoint, QStringLiteral("grr_post_measurement"), post);
      ADD_FAILURE() << "a cell registered twice was accepted";
    } catch (const SpcError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("이미 등록된 측정입니다 (Part 1 · Trial 2)."));
    }
    const QJsonValue progress = api_post_grr(endpoint, QStringLiteral("grr_get_progress"),
                                             {{QStringLiteral("study_id"), study_id.toVariant()},
                                              {QStringLiteral("worker_id"), QStringLiteral("op01")}});
    EXPECT_EQ(progress[QStringLiteral("my_completed")][0][QStringLiteral("trial_no")].toInt(), 2);
  }

  // With a wrong key the client's start-up does not choose the relay.
  AppConfig wrong = cfg;
  wrong.api_key = QStringLiteral("not-the-key");
  const route::Decision d = route::decide(wrong);
  EXPECT_FALSE(d.store);
  // Only the end is compared, since the message may first say why the direct route failed.
  EXPECT_TRUE(d.message.endsWith(QStringLiteral("\nAPI 중계 연결 거부: API 키가 올바르지 않습니다.")))
      << "the relay's refusal of the key is named: " << d.message.toStdString();
}

SPC_RELAY_ENGINES(RelayEndToEnd);

}  // namespace
