// Traces of replaced samples and account changes on the direct route: what
// is kept, that it shares the transaction of the work it records, and that
// a missing trace table is reported once and fails nothing.
#include "data_fixture.h"

#include "store/audit_trail.h"
#include "store/auth_manager.h"
#include "store/data_logic.h"

#include <QSqlQuery>

namespace {

using data_logic::today;

// The notice callback and the record of tables already reported belong to the audit_trail
// namespace, not to a fixture object, so they outlive a test. SetUp therefore starts both afresh,
// and TearDown takes the callback away again. Tests read what arrived from notices_.
class AuditTrail : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // A table is reported once. Without this reset a report made in an earlier test would keep
    // this one from hearing its own.
    audit_trail::reset_missing_table_notices();
    audit_trail::set_missing_table_notice(
        [this](const QString& table, const QString& text) { notices_.append({table, text}); });
    // The tests expect this actor in ACTOR_ID of the traces they cause.
    store().set_actor(QStringLiteral("boss"));
  }
  // The callback captures this, so it must be gone before the fixture is destroyed.
  void TearDown() override { audit_trail::set_missing_table_notice({}); }

  // Saves under characteristic 8 of group DT, which the test must have added first, and finds the
  // new id by looking the lot number up in today's records. The lot must therefore be unique
  // within a test. Gives -1 when the lot is not found or its record has no group id.
  qint64 saved_group(const QString& lot, const QVariantList& values) {
    store().save_measurement(8, QStringLiteral("DT"), QStringLiteral("op01"), values, lot);
    for (const TodayRecord& r : store().load_today_records(8)) {
      if (r.lot_no == lot) {
        return r.group_id.value_or(-1);
      }
    }
    return -1;
  }
  // The table name goes in as text because SQL takes bound values but no bound identifiers.
  void drop(const QString& table) {
    DbConnection c = connection();
    c.exec(QStringLiteral("DROP TABLE %1").arg(table));
  }
  int count(const QString& table) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
  }

  // Table name and message of each notice, in order of arrival.
  QList<std::pair<QString, QString>> notices_;
};

TEST_P(AuditTrail, ReplacedSampleKeepsItsRowsWhoWhenWhyAndItsReplacement) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"), 10.0, 0.0);
  // With limits 0 to 10 the last value, 12.5, is out of specification.
  const qint64 old_id = saved_group(QStringLiteral("OLD"), {1.0, 2.0, 3.0, 4.0, 12.5});
  // A bystander stored between the old sample and its replacement, so that a trace pointing merely
  // at the next sample would be noticed.
  const qint64 other = saved_group(QStringLiteral("KEEP"), {5.0});
  const qint64 new_id = saved_group(QStringLiteral("NEW"), {6.0});
  ASSERT_GT(old_id, 0);

  // Nothing there: refused, and no trace either.
  EXPECT_THROW(store().delete_cycle_record(8, QStringLiteral("DT"), 7, new_id), SpcError);
  // Cycle 7 does not exist among three samples. The trace count shows that the refusal comes
  // without a leftover row.
  EXPECT_EQ(count(tables().sample_audit), 0);

  // Index 0 is the oldest sample of the day, here OLD. Once it is gone, KEEP moves up to index 0.
  store().delete_cycle_record(8, QStringLiteral("DT"), 0, new_id);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ?").arg(tables().group),
                   {old_id}),
            0);
  ASSERT_EQ(count(tables().sample_audit), 1);
  DbConnection c = connection();
  // The dialect turns AUDIT_DT into text, so that one prefix comparison with today's date works on
  // every engine. The checks below go by column position: 15 is AUDIT_DT and 16 is MEASURE_DATE.
  QSqlQuery q = c.exec(
      QStringLiteral("SELECT GROUP_ID, REPLACED_BY_GROUP_ID, ACTOR_ID, REASON, LOT_NO, WORKER_ID, "
                     "PRD_GRP_1, CHAR_ID, USL, LSL, VAL_1, VAL_4, VAL_5, VAL_6, REP_VAL, "
                     "%1, MEASURE_DATE FROM %2")
          .arg(c.dialect().datetime_text(QStringLiteral("AUDIT_DT")), tables().sample_audit));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toLongLong(), old_id);
  EXPECT_EQ(q.value(1).toLongLong(), new_id);
  EXPECT_NE(q.value(1).toLongLong(), other);
  EXPECT_EQ(q.value(2).toString(), QStringLiteral("boss"));
  // The call passes no reason; the store supplies this one itself.
  EXPECT_EQ(q.value(3).toString(), QStringLiteral("재측정"));
  EXPECT_EQ(q.value(4).toString(), QStringLiteral("OLD"));
  EXPECT_EQ(q.value(5).toString(), QStringLiteral("op01"));
  EXPECT_EQ(q.value(6).toString(), QStringLiteral("DT"));
  EXPECT_EQ(q.value(7).toInt(), 8);
  EXPECT_EQ(q.value(8).toDouble(), 10.0);
  EXPECT_EQ(q.value(9).toDouble(), 0.0);
  EXPECT_EQ(q.value(10).toDouble(), 1.0);
  EXPECT_EQ(q.value(11).toDouble(), 4.0);
  EXPECT_EQ(q.value(12).toDouble(), 12.5) << "an out-of-spec value is kept as it was";
  // Five values were given, so the sixth column stays NULL instead of reading as a measured zero.
  EXPECT_TRUE(q.value(13).isNull());
  // The plain mean would be 22.5 / 5 = 4.5. The expected 3.0 shows that the single high value does
  // not pull the representative value along.
  EXPECT_DOUBLE_EQ(q.value(14).toDouble(), 3.0);
  EXPECT_TRUE(q.value(15).toString().startsWith(today())) << q.value(15).toString().toStdString();
  EXPECT_EQ(q.value(16).toString(), today());
  c.close();

  // Without a replacing sample the trace says so with NULL; a store that
  // names nobody leaves the actor NULL.
  store().set_actor(QString());
  // This deletes KEEP, now at index 0, and names no replacement.
  store().delete_cycle_record(8, QStringLiteral("DT"), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND "
                                  "REPLACED_BY_GROUP_ID IS NULL")
                       .arg(tables().sample_audit),
                   {other}),
            1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND ACTOR_ID IS NULL")
                       .arg(tables().sample_audit),
                   {other}),
            1);

  DbConnection lc = connection();
  // Both deletions of today come back, OLD first because it was traced first.
  const QList<audit_trail::Entry> trail = audit_trail::load(lc, tables(), today());
  ASSERT_EQ(trail.size(), 2);
  EXPECT_EQ(trail[0].kind, QStringLiteral("SAMPLE"));
  EXPECT_EQ(trail[0].subject, QString::number(old_id));
  // The detail lists just the values that were given, without the empty columns after the fifth.
  EXPECT_TRUE(trail[0].detail.contains(QStringLiteral("VALUES=[1,2,3,4,12.5]")))
      << trail[0].detail.toStdString();
  EXPECT_TRUE(trail[0].detail.contains(QStringLiteral("REPLACED_BY_GROUP_ID=%1").arg(new_id)));
  // A day without traces gives an empty list, which shows that the date argument does limit the
  // result.
  EXPECT_TRUE(audit_trail::load(lc, tables(), QStringLiteral("2999-01-01")).isEmpty());
  EXPECT_TRUE(notices_.isEmpty());
}

// A trace table that exists but refuses the row is treated differently from a missing one: the
// error reaches the caller and the deletion is rolled back.
TEST_P(AuditTrail, AFailingTraceUndoesTheDeletion) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"));
  saved_group(QStringLiteral("A"), {1.0});
  // The condition is true for any row, so every insert into the trace table fails.
  fail_inserts(tables().sample_audit, QStringLiteral("1 = 1"));
  EXPECT_THROW(store().delete_cycle_record(8, QStringLiteral("DT"), 0), DbError);
  EXPECT_EQ(count(tables().group), 1);
  EXPECT_EQ(count(tables().raw), 1);
}

// A re-measure in one transaction: the new sample, the replaced one's
// deletion and its trace commit together or not at all.
TEST_P(AuditTrail, AReMeasureReplacesItsSampleInOneTransaction) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"), 10.0, 0.0);
  // Characteristic 9 is here to own a sample that a re-measure of characteristic 8 must not
  // replace.
  add_char(9, QStringLiteral("DT"), QStringLiteral("y"), 10.0, 0.0);
  const qint64 old_id = saved_group(QStringLiteral("OLD"), {12.0});  // out of specification: an event
  // Counts straight from the tables: events of characteristic 8 minus events that have a record.
  // Unlike load_open_events, it does not notice that a sample was replaced, and the last check on
  // it relies on that difference.
  const auto open_events = [this] {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = 8").arg(tables().ooc_event)) -
           scalar(QStringLiteral("SELECT COUNT(*) FROM %1 e JOIN %2 r ON r.EVENT_ID = e.EVENT_ID")
                      .arg(tables().ooc_event, tables().ooc_record));
  };
  ASSERT_EQ(store().load_open_events(8).size(), 1);

  // A failure in the middle (the trace refused) leaves everything as it was.
  fail_inserts(tables().sample_audit, QStringLiteral("1 = 1"));
  // The error is raised by the trace insert, so the counts below would show a new sample left
  // behind or an old one already removed.
  EXPECT_THROW(store().save_replacing(8, QStringLiteral("DT"), QStringLiteral("op01"), {5.0}, QStringLiteral("NEW"),
                                      QString(), old_id),
               DbError);
  EXPECT_EQ(count(tables().group), 1);
  EXPECT_EQ(count(tables().raw), 1);
  EXPECT_EQ(store().load_open_events(8).size(), 1) << "the replaced sample's event is still asked about";
  DbConnection c = connection();
  // Removes the trigger set by fail_inserts so that the same call can now succeed. SQLite takes
  // the bare trigger name. Elsewhere the schema is cut from the name and the table is named after
  // ON: for a table s.t this gives fail_t ON s.t.
  c.exec(QStringLiteral("DROP TRIGGER fail_%1%2")
             .arg(GetParam() == Engine::Sqlite ? tables().sample_audit : tables().sample_audit.section(QLatin1Char('.'), 1),
                  GetParam() == Engine::Sqlite ? QString() : QStringLiteral(" ON %1").arg(tables().sample_audit)));
  c.close();

  // The value 5.0 lies within 0 to 10, so the new sample raises no event of its own.
  const auto [rep, lot] = store().save_replacing(8, QStringLiteral("DT"), QStringLiteral("op01"), {5.0},
                                                 QStringLiteral("NEW"), QString(), old_id);
  EXPECT_DOUBLE_EQ(rep, 5.0);
  EXPECT_EQ(lot, QStringLiteral("NEW"));
  ASSERT_TRUE(store().last_verdict().has_value());
  // The save returns the representative value and the lot number, so the new id has to come from
  // the verdict.
  const qint64 new_id = store().last_verdict()->group_id;
  EXPECT_EQ(count(tables().group), 1) << "the new sample in place of the old";
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND REPLACED_BY_GROUP_ID = ? "
                                  "AND ACTOR_ID = 'boss'")
                       .arg(tables().sample_audit),
                   {old_id, new_id}),
            1);
  EXPECT_TRUE(store().load_open_events(8).isEmpty());
  // One event minus no records gives 1, while the store's own list is already empty.
  EXPECT_EQ(open_events(), 1) << "the event stays in the table, no longer asked about";

  // What cannot be replaced is refused, and nothing is stored.
  const qint64 other = [this] {
    store().save_measurement(9, QStringLiteral("DT"), QStringLiteral("op01"), {5.0});
    return store().last_verdict()->group_id;
  }();
  // The first id was deleted by the replacement above; the second exists but belongs to
  // characteristic 9.
  for (const qint64 replaced : {old_id, other}) {
    EXPECT_THROW(store().save_replacing(8, QStringLiteral("DT"), QStringLiteral("op01"), {6.0}, QString(), QString(),
                                        replaced),
                 SpcError)
        << replaced;
  }
  // The two samples are NEW and the one of characteristic 9; neither refused save added a third.
  EXPECT_EQ(count(tables().group), 2);
}

TEST_P(AuditTrail, AccountChangesNameWhoWhoseAndWhatButNoPassword) {
  using auth_manager::hash_password;
  ASSERT_TRUE(store().register_user(QStringLiteral("op01"), QStringLiteral("김작업"), QStringLiteral("pw-secret"),
                            QStringLiteral("DT"), QStringLiteral("N"))
                  .first);
  ASSERT_TRUE(store().update_user_status(QStringLiteral("op01"), QStringLiteral("N")).first);
  ASSERT_TRUE(store().reset_password(QStringLiteral("op01"), QStringLiteral("new-secret")).first);
  // An unknown user and an id already taken are answered with false rather than an exception.
  EXPECT_FALSE(store().reset_password(QStringLiteral("ghost"), QStringLiteral("x")).first);
  EXPECT_FALSE(store().register_user(QStringLiteral("op01"), QStringLiteral("중복"), QStringLiteral("x"),
                             QString(), QStringLiteral("N"))
                   .first);

  DbConnection c = connection();
  // Ordering by AUDIT_ID gives the order of the changes, which the list of expected actions
  // follows.
  QSqlQuery q = c.exec(QStringLiteral("SELECT ACTOR_ID, USER_ID, ACTION, DETAIL, AUDIT_DT FROM %1 "
                                      "ORDER BY AUDIT_ID")
                           .arg(tables().account_audit));
  const QStringList expected_actions = {audit_trail::ACTION_REGISTER, audit_trail::ACTION_STATUS,
                                        audit_trail::ACTION_PASSWORD_RESET};
  int rows = 0;
  for (; q.next(); ++rows) {
    // Stops at a surplus row before at() would read past the end of the list.
    ASSERT_LT(rows, expected_actions.size());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("boss"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("op01"));
    EXPECT_EQ(q.value(2).toString(), expected_actions.at(rows));
    EXPECT_FALSE(q.value(4).isNull());
    const QString detail = q.value(3).toString();
    // The hashes are looked for as well as the plain texts, since neither form may end up in a
    // trace.
    for (const QString& secret : {QStringLiteral("pw-secret"), QStringLiteral("new-secret"),
                                  hash_password(QStringLiteral("pw-secret")),
                                  hash_password(QStringLiteral("new-secret"))}) {
      EXPECT_FALSE(detail.contains(secret)) << detail.toStdString();
    }
  }
  EXPECT_EQ(rows, 3) << "the refused reset and registration leave no trace";
}

TEST_P(AuditTrail, AMissingTraceTableIsNamedOnceAndFailsNothing) {
  add_char(8, QStringLiteral("DT"), QStringLiteral("x"));
  saved_group(QStringLiteral("A"), {1.0});
  saved_group(QStringLiteral("B"), {2.0});
  drop(tables().sample_audit);
  drop(tables().account_audit);

  store().delete_cycle_record(8, QStringLiteral("DT"), 0);
  // B has moved up to index 0 after the first deletion, so the same call removes it.
  store().delete_cycle_record(8, QStringLiteral("DT"), 0);
  // PostgreSQL accepts no further work in a transaction after an error until it is rolled back.
  // The zeros show that a missing trace table does not cost the deletion its transaction.
  EXPECT_EQ(count(tables().group), 0) << "both deletions committed";
  EXPECT_EQ(count(tables().raw), 0);

  EXPECT_TRUE(store().register_user(QStringLiteral("op01"), QStringLiteral("김"), QStringLiteral("p"),
                            QString(), QStringLiteral("N"))
                  .first);
  EXPECT_TRUE(store().update_user_status(QStringLiteral("op01"), QStringLiteral("N")).first);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE IS_ACTIVE = 'N'").arg(tables().user)),
            1);

  // Two deletions and two account changes lead to one notice per table, not one per attempt.
  ASSERT_EQ(notices_.size(), 2);
  EXPECT_EQ(notices_[0].first, tables().sample_audit);
  EXPECT_EQ(notices_[1].first, tables().account_audit);
  EXPECT_TRUE(notices_[0].second.contains(tables().sample_audit));
}

// Without the table of required password changes (a database not yet
// given it) accounts work as before: registrations and resets go through,
// logins ask for no new password, and the missing table is named once.
TEST_P(AuditTrail, WithoutThePasswordChangeTableAccountsWorkAsBefore) {
  drop(tables().password_change);
  // Success is the pair of true and an empty message, so the comparison also rules out a warning
  // text.
  EXPECT_EQ(store().register_user(QStringLiteral("u1"), QStringLiteral("첫째"), QStringLiteral("ab1234"), QStringLiteral("DT"),
                                  QStringLiteral("N")),
            std::make_pair(true, QString()));
  EXPECT_EQ(store().reset_password(QStringLiteral("u1"), QStringLiteral("ab1234")), std::make_pair(true, QString()));
  const DataStore::Login login = store().authenticate(QStringLiteral("u1"), QStringLiteral("ab1234"));
  EXPECT_TRUE(login.ok) << login.message.toStdString();
  EXPECT_FALSE(login.must_change_password);
  EXPECT_EQ(store().change_password(QStringLiteral("u1"), QStringLiteral("ab1234"), QStringLiteral("n3w")),
            std::make_pair(true, QString()));
  EXPECT_TRUE(store().authenticate(QStringLiteral("u1"), QStringLiteral("n3w")).ok);
  // Five account calls ran without the table, yet it was named once, through the same callback as
  // the trace tables.
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0].first, tables().password_change);
  EXPECT_TRUE(notices_[0].second.contains(tables().password_change));
}

// TEST_P bodies run only when instantiated; GetParam() then tells a test which engine it is on.
SPC_INSTANTIATE_ENGINES(AuditTrail);

}  // namespace
