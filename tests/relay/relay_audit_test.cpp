// The relay's traces: a deletion and the account changes it carries out
// leave the same trace as the client's direct route, with the actor and the
// replacing sample the client sends; a malformed replacing id is refused
// before anything is deleted.
#include "relay_fixture.h"

#include "store/db_connection.h"
#include "store/db_manager.h"

#include <QJsonArray>
#include <QSqlQuery>

namespace {

// Adds one characteristic to the running relay. Both tests read their results straight from the
// database. call() sends test_mode as true unless told otherwise, so tables_ must be the test-mode
// set, or the counts would look at tables the requests never wrote.
class RelayAudit : public RelayInProcess {
 protected:
  // The base set-up comes first, because it creates db_, which the two lines after it use.
  void SetUp() override {
    RelayInProcess::SetUp();
    tables_ = db_manager::table_set(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) "
                          "VALUES (101, 'DT', 'PROCESS', '체결 토크', 5, 'AUTO', 12, 8, 'Nm', 'Y')")
               .arg(tables_.master));
  }

  // Stores one sample through the relay and returns its GROUP_ID. The id is read from the first of
  // today's records, so this relies on the list having the newest sample in front. With the oldest
  // in front, a second call would return the first id again and the test's ASSERT_NE would stop
  // it.
  qint64 save(const QString& values) {
    const RelayAnswer a = call(QStringLiteral("save_measurement"),
                               {{QStringLiteral("char_id"), QStringLiteral("101")},
                                {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                                {QStringLiteral("worker_id"), QStringLiteral("op01")},
                                {QStringLiteral("values"), values}});
    // EXPECT and not ASSERT, since a fatal gtest assertion cannot be used in a function that
    // returns a value. After a failed save on an empty table the id comes out as 0, which the
    // caller's ASSERT_GT catches.
    EXPECT_TRUE(a.ok()) << a.msg().toStdString();
    const RelayAnswer today =
        call(QStringLiteral("load_today_records"), {{QStringLiteral("char_id"), QStringLiteral("101")}});
    return static_cast<qint64>(today.data()[0][QStringLiteral("group_id")].toDouble());
  }

  db_manager::TableSet tables_;
};

TEST_P(RelayAudit, DeletionCarriesActorAndReplacingSample) {
  const qint64 old_id = save(QStringLiteral("[10.0, 10.5]"));
  const qint64 new_id = save(QStringLiteral("[9.5]"));
  ASSERT_GT(old_id, 0);
  ASSERT_NE(old_id, new_id);

  // Cycle index 0 is the older sample, the one with 10.0 and 10.5.
  const FieldList base{{QStringLiteral("char_id"), QStringLiteral("101")},
                       {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                       {QStringLiteral("cycle_index"), QStringLiteral("0")},
                       {QStringLiteral("actor_id"), QStringLiteral("op07")}};
  // Text, zero, a negative number, an empty value and a fraction. A field that is present but
  // empty thus counts as malformed.
  for (const char* bad : {"x", "0", "-3", "", "1.5"}) {
    FieldList f = base;
    f.push_back({QStringLiteral("replaced_by_group_id"), QString::fromLatin1(bad)});
    const RelayAnswer a = call(QStringLiteral("delete_cycle_record"), f);
    EXPECT_FALSE(a.ok()) << bad;
    // The message must name the field, which shows that this field and not another one caused the
    // refusal.
    EXPECT_TRUE(a.msg().contains(QStringLiteral("'replaced_by_group_id'"))) << a.msg().toStdString();
  }
  // Both samples are still there and no trace was written after five refusals.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables_.group)), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables_.sample_audit)), 0);

  FieldList good = base;
  good.push_back({QStringLiteral("replaced_by_group_id"), QString::number(new_id)});
  const RelayAnswer a = call(QStringLiteral("delete_cycle_record"), good);
  ASSERT_TRUE(a.ok()) << a.msg().toStdString();
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables_.group)), 1);
  // VAL_2 = 10.5 ties the trace to the deleted sample's own values, as the replacing sample has
  // only 9.5.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE GROUP_ID = ? AND "
                                  "REPLACED_BY_GROUP_ID = ? AND ACTOR_ID = 'op07' AND VAL_2 = 10.5")
                       .arg(tables_.sample_audit),
                   {old_id, new_id}),
            1);
  // The live set is untouched by a test-mode request.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1")
                       .arg(db_manager::table_set(db_->db(), false).sample_audit)),
            0);
}

TEST_P(RelayAudit, AccountChangesAreTracedWithoutTheDigest) {
  // Two different strings, so that the search in DETAIL can tell the registered password from the
  // reset one.
  const QString digest = QString(64, QLatin1Char('b'));
  const QString other = QString(64, QLatin1Char('c'));
  const QString boss = QStringLiteral("boss");
  ASSERT_TRUE(call(QStringLiteral("register_user"),
                   {{QStringLiteral("user_id"), QStringLiteral("u1")},
                    {QStringLiteral("user_name"), QStringLiteral("이름")},
                    {QStringLiteral("password"), digest},
                    {QStringLiteral("prd_grp_1"), QStringLiteral("DT")},
                    {QStringLiteral("is_admin"), QStringLiteral("N")},
                    {QStringLiteral("actor_id"), boss}})
                  .ok());
  ASSERT_TRUE(call(QStringLiteral("update_user_status"),
                   {{QStringLiteral("user_id"), QStringLiteral("u1")},
                    {QStringLiteral("is_active"), QStringLiteral("N")},
                    {QStringLiteral("actor_id"), boss}})
                  .ok());
  ASSERT_TRUE(call(QStringLiteral("reset_password"),
                   {{QStringLiteral("user_id"), QStringLiteral("u1")},
                    {QStringLiteral("password"), other},
                    {QStringLiteral("actor_id"), boss}})
                  .ok());
  // This user does not exist. The request must fail and, as the exact list of actions below shows,
  // leave no trace.
  EXPECT_FALSE(call(QStringLiteral("reset_password"),
                    {{QStringLiteral("user_id"), QStringLiteral("ghost")}, {QStringLiteral("password"), other}})
                   .ok());

  DbConnection c = DbConnection::open(db_->db(), 5);
  // Ordered by AUDIT_ID, so that the actions can be compared in the order of the requests.
  QSqlQuery q = c.exec(
      QStringLiteral("SELECT ACTOR_ID, USER_ID, ACTION, DETAIL FROM %1 ORDER BY AUDIT_ID").arg(tables_.account_audit));
  QStringList actions;
  while (q.next()) {
    EXPECT_EQ(q.value(0).toString(), boss);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("u1"));
    actions << q.value(2).toString();
    EXPECT_FALSE(q.value(3).toString().contains(digest));
    EXPECT_FALSE(q.value(3).toString().contains(other));
  }
  // This also catches an empty trace table, for which the checks in the loop would never run.
  EXPECT_EQ(actions, (QStringList{QStringLiteral("REGISTER"), QStringLiteral("STATUS"),
                                  QStringLiteral("PASSWORD_RESET")}));
}

SPC_RELAY_ENGINES(RelayAudit);

}  // namespace
