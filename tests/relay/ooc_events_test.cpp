// Out-of-control events and the lists of causes and actions on both routes
// (the SQL store on the database, and the relay store through the relay
// served in-process on the same database) and both engines: what is
// offered to whom, one event per sample, records that only ever add, and
// refusals that store nothing.
#include "relay_fixture.h"

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/relay_store.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "support/https_test_server.h"

#include "store/relay_client.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Holds two stores that write to one database, so each test can run the same steps on both and
// then count rows with its own SQL instead of relying on what the store reports. The tests run
// once per engine. State builds up within a test, from the first route to the second, which is why
// each route has its own characteristics while the reason codes are shared.
class OocEvents : public RelayInProcess {
 protected:
  void SetUp() override {
    // Comes first: db_ and server_, used by everything below, belong to the base class.
    RelayInProcess::SetUp();
    direct_ = route::direct_store(db_->app_config(true));
    RelayEndpoint to;
    to.url = relay_routes::api_url(*server_);
    to.api_key = QString::fromLatin1(RELAY_TEST_KEY);
    to.ca_bundle = HttpsTestServer::ca_file();
    to.test_mode = true;
    relay_ = std::make_unique<RelayStore>(to);
    // The checks read through tables_ what both stores wrote, so the flag given here has to agree
    // with the one for app_config() and with test_mode above; otherwise the counts would look at
    // other tables.
    tables_ = db_manager::table_set(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    // The ids follow Route: base 100 gives 101 (DT) and 102 (AIO), base 200 gives 201 and 202. All
    // have the limits 0 to 10, so 5.0 is within specification and 12.0 is out.
    for (const auto& [id, group] : {std::pair{101, "DT"}, std::pair{102, "AIO"}, std::pair{201, "DT"},
                                    std::pair{202, "AIO"}}) {
      c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                            "USL, LSL, IS_ACTIVE) VALUES (?, ?, 'PROCESS', 'x', 1, 10, 0, 'Y')")
                 .arg(tables_.master),
             {id, QString::fromLatin1(group)});
    }
  }

  // Each route with the characteristic ids it works on (its own, so that
  // the two never see each other's events).
  struct Route {
    const char* name;
    DataStore* store;
    int base;  // characteristics base + 1 (DT) and base + 2 (AIO)
  };
  // The pointers are borrowed from direct_ and relay_, which keep ownership. The direct route runs
  // first, so a row count taken after the loop covers both.
  std::vector<Route> routes() { return {{"direct", direct_.get(), 100}, {"relay", relay_.get(), 200}}; }

  void add_codes() {
    // One entry for each way of being offered or not: C1 and A1 to every group, C2 to DT only, A2
    // to AIO only, C3 switched off. Saving them through the direct store is enough, as the relay
    // reads the same database.
    for (const ReasonCode& c : {ReasonCode{"CAUSE", "C1", "공구 마모", true, {}},
                                ReasonCode{"CAUSE", "C2", "설비 온도", true, "DT"},
                                ReasonCode{"CAUSE", "C3", "쓰지 않는 원인", false, {}},
                                ReasonCode{"ACTION", "A1", "공구 교체", true, {}},
                                ReasonCode{"ACTION", "A2", "설비 조정", true, "AIO"}}) {
      direct_->save_reason_code(c);
    }
  }

  // Stores a sample of char_id and returns its GROUP_ID.
  qint64 sample(DataStore& s, int char_id, const QString& group, double value = 12.0) {
    // The default value of 12.0 lies above the USL of 10, so the store opens an event for the
    // sample by itself. A test that wants to open the event by hand passes a value within the
    // limits.
    s.save_measurement(char_id, group, QStringLiteral("op01"), {value});
    // The highest GROUP_ID is the sample just saved only while nobody else is saving, so this does
    // not suit a test with several threads.
    return scalar(QStringLiteral("SELECT MAX(GROUP_ID) FROM %1").arg(tables_.raw));
  }

  int rows(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)); }
  QString text_of(const QString& sql, const QVariantList& params) {
    DbConnection c = DbConnection::open(db_->db(), 5);
    QSqlQuery q = c.exec(sql, params);
    // No row and a NULL both come back as an empty string, so compare with a text that is not
    // empty.
    return q.next() ? q.value(0).toString() : QString();
  }

  // Keeps the order of the list, so comparing the result checks the order as well as the entries.
  static QStringList codes(const QList<ReasonCode>& list) {
    QStringList out;
    for (const ReasonCode& c : list) {
      out << c.code;
    }
    return out;
  }

  std::unique_ptr<SqlStore> direct_;
  std::unique_ptr<RelayStore> relay_;
  db_manager::TableSet tables_;
};

TEST_P(OocEvents, ListsAreOfferedByProductGroupAndActivity) {
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    // Kept through the route under test (an administrator's edit).
    r.store->save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
    r.store->save_reason_code({"CAUSE", "C2", "설비 온도", true, "DT"});
    r.store->save_reason_code({"CAUSE", "C3", "쓰지 않는 원인", true, {}});
    r.store->save_reason_code({"CAUSE", "C3", "쓰지 않는 원인", false, {}});  // the same entry, switched off
    // C1 names no group and is offered to both, C2 only to DT, and C3 is left out because it is
    // switched off.
    EXPECT_EQ(codes(r.store->load_reason_codes("CAUSE", "DT")), (QStringList{"C1", "C2"}));
    EXPECT_EQ(codes(r.store->load_reason_codes("CAUSE", "AIO")), (QStringList{"C1"}));
    EXPECT_EQ(codes(r.store->load_reason_codes("CAUSE", QString())), (QStringList{"C1", "C2", "C3"}))
        << "administration sees every entry";
    EXPECT_TRUE(r.store->load_reason_codes("ACTION", "DT").isEmpty());
    // A code of 21 characters is refused; the row count after the loop shows that it was not
    // stored either.
    EXPECT_THROW(r.store->save_reason_code({"CAUSE", QString(21, 'x'), "t", true, {}}), SpcError);
  }
  // Each route saved the same three codes, C3 twice: eight saves leave three rows, since saving a
  // known code changes its entry instead of adding one.
  EXPECT_EQ(rows(tables_.reason_code), 3);
}

// The store judges each sample in its save's transaction and opens its
// event there, on both routes: the verdict comes back with the answer.
TEST_P(OocEvents, ASaveIsJudgedAndGetsItsOwnEventInItsTransaction) {
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    const int dt = r.base + 1;
    r.store->save_measurement(dt, QStringLiteral("DT"), QStringLiteral("op01"), {5.0});
    ASSERT_TRUE(r.store->last_verdict().has_value());
    EXPECT_FALSE(r.store->last_verdict()->out_of_spec());
    // An event_id of 0 means that no event was opened.
    EXPECT_EQ(r.store->last_verdict()->event_id, 0);

    // A value beyond USL inside a mean within the limits.
    const auto [rep, lot] = r.store->save_measurement(dt, QStringLiteral("DT"), QStringLiteral("op01"), {5.0, 11.0, 4.0});
    // (5 + 11 + 4) / 3 = 6.666667 lies within 0 to 10, so only the single value 11 can put this
    // sample out of specification.
    EXPECT_NEAR(rep, 6.666667, 1e-6);
    ASSERT_TRUE(r.store->last_verdict().has_value());
    const SampleVerdict v = *r.store->last_verdict();
    EXPECT_FALSE(v.rep_over);
    // Positions count from 0: 1 is the second value, 11.0.
    EXPECT_EQ(v.values_out, QList<int>{1});
    EXPECT_EQ(v.value_texts, QStringList{QStringLiteral("개별값 11 USL(10) 초과")});
    EXPECT_EQ(v.event_kind, QStringLiteral("SPEC"));
    const QList<OocEvent> open = r.store->load_open_events(dt);
    // Just one, as the first sample (5.0) was within the limits and opened none.
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].event_id, v.event_id);
    EXPECT_EQ(open[0].group_id, v.group_id);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND LOT_NO = ?").arg(tables_.group),
                     {v.group_id, lot}),
              1)
        << "the verdict names the sample stored";
  }
}

// Two stations saving one characteristic at once: every sample out of
// specification has exactly its own event, and no sample within has one.
TEST_P(OocEvents, TwoStationsAtOnceEachSampleGetsItsOwnEvent) {
  constexpr int kSaves = 16;
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    const int aio = r.base + 2;
    std::vector<std::thread> stations;
    std::atomic<int> failures{0};
    for (int s = 0; s < 2; ++s) {
      stations.emplace_back([&, s] {
        // Each station its own store on its own thread.
        std::unique_ptr<DataStore> store;
        // The route's own store is used only to tell which kind to build; sharing it between the
        // two threads would mix up their last_verdict().
        if (r.store == direct_.get()) {
          store = route::direct_store(db_->app_config(true));
        } else {
          RelayEndpoint to;
          to.url = relay_routes::api_url(*server_);
          to.api_key = QString::fromLatin1(RELAY_TEST_KEY);
          to.ca_bundle = HttpsTestServer::ca_file();
          to.test_mode = true;
          store = std::make_unique<RelayStore>(to);
        }
        for (int i = 0; i < kSaves; ++i) {
          // Each station alternates, one starting out of specification.
          const double value = (i + s) % 2 == 0 ? 12.0 : 5.0;
          try {
            store->save_measurement(aio, QStringLiteral("AIO"), QStringLiteral("op01"), {value});
            const auto v = store->last_verdict();
            // An event must be there exactly when the value is over 10. A verdict belonging to the
            // other station's sample would often break this, as the two alternate in opposite
            // order.
            if (!v || (v->event_id > 0) != (value > 10)) {
              ++failures;
            }
          } catch (const SpcError&) {
            // Counted here because an exception that leaves a thread's function ends the whole
            // process.
            ++failures;
          }
        }
        relay_client::drop_connection();
      });
    }
    // Both threads must be done before the failures and the rows are counted.
    for (std::thread& t : stations) {
      t.join();
    }
    EXPECT_EQ(failures, 0);
    // The LEFT JOIN keeps samples without an event and repeats a sample that has two, so a total
    // of 32 rows rules out a second event for any sample. The text ends in a WHERE clause, so that
    // the queries below can go on with AND.
    const QString joined = QStringLiteral("%1 r LEFT JOIN %2 e ON e.GROUP_ID = r.GROUP_ID WHERE r.CHAR_ID = ?")
                               .arg(tables_.raw, tables_.ooc_event);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(joined), {aio}), 2 * kSaves) << "one row each";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 AND r.REP_VAL > 10 AND e.EVENT_ID IS NOT NULL "
                                    "AND e.EVENT_KIND = 'SPEC'")
                         .arg(joined),
                     {aio}),
              kSaves);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 AND r.REP_VAL <= 10 AND e.EVENT_ID IS NOT NULL").arg(joined),
                     {aio}),
              0);
  }
}

// A re-measure that replaces a sample with an open event: the event is no
// longer asked about (its sample is gone), and stays in the table.
TEST_P(OocEvents, AReplacedSampleIsNoLongerAskedAbout) {
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    const int dt = r.base + 1;
    r.store->save_measurement(dt, QStringLiteral("DT"), QStringLiteral("op01"), {12.0});
    ASSERT_TRUE(r.store->last_verdict().has_value());
    // Taken before the next save, after which last_verdict() speaks of the new sample.
    const qint64 replaced = r.store->last_verdict()->group_id;
    ASSERT_EQ(r.store->load_open_events(dt).size(), 1);
    r.store->save_measurement(dt, QStringLiteral("DT"), QStringLiteral("op01"), {5.0});
    // The new sample is stored first, in a step of its own, and its id is handed to the deletion
    // of the old one.
    r.store->delete_cycle_record(dt, QStringLiteral("DT"), 0, r.store->last_verdict()->group_id);
    EXPECT_TRUE(r.store->load_open_events(dt).isEmpty()) << "no cause asked for a sample that is gone";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ?").arg(tables_.ooc_event), {replaced}), 1);
  }
}

// The same re-measure in one request on both routes (the relay offers it
// in its ping).
TEST_P(OocEvents, AReMeasureIsOneTransactionOnBothRoutes) {
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    const int dt = r.base + 1;
    EXPECT_TRUE(r.store->replaces_in_one_transaction());
    // The audit row checked below must name this actor as the one who replaced the sample.
    r.store->set_actor(QStringLiteral("op01"));
    r.store->save_measurement(dt, QStringLiteral("DT"), QStringLiteral("op01"), {12.0});
    const qint64 replaced = r.store->last_verdict()->group_id;
    // The mean of 5.0 and 5.5 is 5.25 and both values are within the limits, so the new sample
    // opens no event and the list of open ones must end up empty.
    r.store->save_replacing(dt, QStringLiteral("DT"), QStringLiteral("op01"), {5.0, 5.5}, QString(), QString(),
                            replaced);
    ASSERT_TRUE(r.store->last_verdict().has_value());
    const qint64 by = r.store->last_verdict()->group_id;
    // One row: the new sample is in and the old one is out.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ?").arg(tables_.raw), {dt}), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND REPLACED_BY_GROUP_ID = ? "
                                    "AND ACTOR_ID = 'op01'")
                         .arg(tables_.sample_audit),
                     {replaced, by}),
              1);
    EXPECT_TRUE(r.store->load_open_events(dt).isEmpty());
    // The same sample cannot be replaced twice. The count that follows is still 1, so the refused
    // call did not leave its new measurement behind.
    EXPECT_THROW(r.store->save_replacing(dt, QStringLiteral("DT"), QStringLiteral("op01"), {5.0}, QString(),
                                         QString(), replaced),
                 SpcError)
        << "gone already";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ?").arg(tables_.raw), {dt}), 1);
  }
}

TEST_P(OocEvents, AnEventIsOpenedOncePerSampleAndItsRecordsOnlyAdd) {
  add_codes();
  for (const Route& r : routes()) {
    SCOPED_TRACE(r.name);
    const int dt = r.base + 1;
    const qint64 group_id = sample(*r.store, dt, QStringLiteral("DT"), 5.0);  // in spec: the store opens none
    const qint64 id = r.store->open_event(group_id, dt, "SPEC_RULE", {1, 5});
    // Asking again gives back the id of the event already there instead of an error or a second
    // event.
    EXPECT_EQ(r.store->open_event(group_id, dt, "SPEC_RULE", {1, 5}), id) << "one event per sample";
    const QList<OocEvent> open = r.store->load_open_events(dt);
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].group_id, group_id);
    EXPECT_EQ(open[0].rules, (QList<int>{1, 5}));
    EXPECT_EQ(open[0].created_dt.size(), 19);

    r.store->set_actor(QStringLiteral("op01"));
    // C2 is offered because the characteristic belongs to DT. The spaces around the comment are
    // there to be trimmed, which the last check of the loop looks at.
    r.store->record_event(id, "C2", "A1", QStringLiteral("  교체 주기 초과  "));
    EXPECT_TRUE(r.store->load_open_events(dt).isEmpty());
    r.store->set_actor(QStringLiteral("boss"));
    // The event is no longer open, yet it takes a second record, here by someone else and with
    // another cause.
    r.store->record_event(id, "C1", "A1", QString());
    const QList<OocEvent> events = r.store->load_events(dt, group_id);
    ASSERT_EQ(events.size(), 1);
    ASSERT_TRUE(events[0].record.has_value());
    EXPECT_EQ(events[0].record->cause_code, QStringLiteral("C1")) << "the newest record counts";
    // Only codes were handed in; the texts come from the lists that add_codes() stored.
    EXPECT_EQ(events[0].record->cause_text, QStringLiteral("공구 마모"));
    EXPECT_EQ(events[0].record->action_text, QStringLiteral("공구 교체"));
    EXPECT_EQ(events[0].record->recorded_by, QStringLiteral("boss"));
    EXPECT_TRUE(r.store->load_events(dt, group_id + 1).isEmpty()) << "the window starts at from_group_id";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE EVENT_ID = ?").arg(tables_.ooc_record), {id}), 2)
        << "the first record stays";
    // RECORDED_BY picks the first of the two records, which must still hold its own comment after
    // the second was added.
    EXPECT_EQ(text_of(QStringLiteral("SELECT COMMENTS FROM %1 WHERE EVENT_ID = ? AND RECORDED_BY = 'op01'")
                          .arg(tables_.ooc_record),
                      {id}),
              QStringLiteral("교체 주기 초과"));
  }
}

TEST_P(OocEvents, BadRecordsAreRefusedAndStoreNothing) {
  add_codes();
  struct Case {
    const char* what;
    QString cause, action, comment, actor;
    bool unknown_event = false;
  };
  // Each case departs in one point from a record that would be accepted (C1, A1, op01, a known
  // event), so a refusal can only come from that point. The long comment is 201 Hangul syllables,
  // one QChar each but three bytes in UTF-8: the limit is named in characters.
  const Case cases[] = {
      {"an entry no longer offered", "C3", "A1", {}, "op01"},
      {"an entry of another product group", "C1", "A2", {}, "op01"},
      {"a code not in the list", "C9", "A1", {}, "op01"},
      {"a comment over 200 characters", "C1", "A1", QString(201, QChar(0xAC00)), "op01"},
      {"nobody recording", "C1", "A1", {}, {}},
      {"no cause", {}, "A1", {}, "op01"},
      {"an unknown event", "C1", "A1", {}, "op01", true},
  };
  for (const Route& r : routes()) {
    const int dt = r.base + 1;
    // The sample is out of specification and already has its event from the save, so open_event()
    // returns that one's id.
    const qint64 id = r.store->open_event(sample(*r.store, dt, QStringLiteral("DT")), dt, "SPEC", {});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.what);
      // Set anew for each case, since the store keeps its actor between calls and the case with
      // nobody recording would otherwise pass its empty one on.
      r.store->set_actor(c.actor);
      EXPECT_THROW(r.store->record_event(c.unknown_event ? id + 1000 : id, c.cause, c.action, c.comment), SpcError);
    }
    // After seven refusals the event still waits for its cause.
    EXPECT_EQ(r.store->load_open_events(dt).size(), 1);
    EXPECT_THROW(r.store->open_event(999999, dt, "SPEC", {}), SpcError) << "no such sample";
    EXPECT_THROW(r.store->open_event(1, dt, "OTHER", {}), SpcError);
  }
  // Counted after both routes, so it covers all fourteen refused records.
  EXPECT_EQ(rows(tables_.ooc_record), 0);
  // The relay refuses a malformed field before the store sees it.
  const RelayAnswer bad = call(QStringLiteral("open_ooc_event"), {{QStringLiteral("group_id"), QStringLiteral("1")},
                                                                  {QStringLiteral("char_id"), QStringLiteral("201")},
                                                                  {QStringLiteral("kind"), QStringLiteral("RULE")},
                                                                  {QStringLiteral("rules"), QStringLiteral("1,x")}});
  // The list "1,x" starts with a good number: one bad entry is enough to refuse the whole field,
  // and the message names it.
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.msg().contains(QStringLiteral("'rules'"))) << bad.msg().toStdString();
}

// The engine's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, OocEvents, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) { return engine_name(i.param).toStdString(); });

}  // namespace
