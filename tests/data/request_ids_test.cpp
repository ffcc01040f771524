// Changes sent again under their request id, on the direct route and both
// engines: carried out once and answered with the first answer, also when
// two copies arrive at the same moment; a missing table is named once and
// fails nothing.
#include "data_fixture.h"

#include "store/audit_trail.h"
#include "store/request_ledger.h"
#include "store/sql_store.h"

#include <thread>

namespace {

const QString kDt = QStringLiteral("DT");
const QString kWorker = QStringLiteral("op01");

// Each test starts with characteristic 8 in group DT and collects the missing-table notices, so it
// can count rows and notices from a known state.
class RequestIds : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // The reset comes first so that a table already named by an earlier test in this process is
    // named again here. Without it the notice test would depend on the order of the tests.
    audit_trail::reset_missing_table_notices();
    audit_trail::set_missing_table_notice(
        [this](const QString& table, const QString&) { notices_.append(table); });
    add_char(8, kDt, QStringLiteral("x"));
  }
  // The callback holds this fixture's pointer, so it is taken out before the fixture is destroyed.
  void TearDown() override { audit_trail::set_missing_table_notice({}); }

  int count(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)); }
  // An empty id leaves the save untracked: saves repeated with it are each stored as samples of
  // their own.
  std::pair<double, QString> save(double value, const QString& id) {
    return store().save_measurement(8, kDt, kWorker, {value}, QString(), QString(), std::nullopt, id);
  }

  // One entry per notice, repeats included, so comparing the whole list also shows a table named
  // twice.
  QStringList notices_;
};

TEST_P(RequestIds, ASaveSentAgainIsStoredOnceWithTheFirstAnswer) {
  const QString id = request_ledger::new_id();
  const auto first = save(1.5, id);
  const auto again = save(1.5, id);
  EXPECT_EQ(again, first);
  EXPECT_EQ(count(tables().group), 1);
  EXPECT_EQ(count(tables().raw), 1);

  // The value, group and worker are those of the first save; only the id differs, so the id alone
  // decides what counts as a repeat.
  const auto other = save(1.5, request_ledger::new_id());
  EXPECT_NE(other.second, first.second) << "a new action is a new sample with its own lot";
  EXPECT_EQ(count(tables().raw), 2);
  EXPECT_EQ(count(tables().request), 2);
}

// The answer kept for the id is the whole first answer, the verdict with
// its GROUP_ID and the event it opened included (on PostgreSQL the save's
// own statement records it).
TEST_P(RequestIds, AnOutOfSpecificationSaveSentAgainGetsItsFirstVerdictAndNoSecondEvent) {
  save(5.0, QString());  // the day's lot counter exists: the save takes its shortest way
  const QString id = request_ledger::new_id();
  const auto first = save(12.5, id);  // USL 10
  const std::optional<SampleVerdict> verdict = store().last_verdict();
  ASSERT_TRUE(verdict);
  ASSERT_GT(verdict->event_id, 0);
  ASSERT_GT(verdict->group_id, 0);
  const auto again = save(12.5, id);
  EXPECT_EQ(again, first);
  ASSERT_TRUE(store().last_verdict());
  // Comparing the JSON covers the event and group ids along with the rest of the verdict written
  // there.
  EXPECT_EQ(store().last_verdict()->to_json(), verdict->to_json());
  EXPECT_EQ(count(tables().raw), 2);
  EXPECT_EQ(count(tables().ooc_event), 1);
}

// The deletion removes the only sample and takes the id. A count of 0 afterwards shows both that
// it was carried out and that the refused save left no row behind.
TEST_P(RequestIds, ASaveUnderAnIdTakenByAnotherActionIsRefused) {
  save(1.0, QString());
  const QString id = request_ledger::new_id();
  store().delete_cycle_record(8, kDt, 0, std::nullopt, id);
  EXPECT_THROW(save(2.0, id), SpcError);
  EXPECT_EQ(count(tables().raw), 0);
}

// Three samples less one deletion leave 2; a second copy carried out again would leave 1.
TEST_P(RequestIds, ADeletionSentAgainDeletesOnlyOnce) {
  for (double v : {1.0, 2.0, 3.0}) {
    save(v, QString());
  }
  const QString id = request_ledger::new_id();
  store().delete_cycle_record(8, kDt, 0, std::nullopt, id);
  store().delete_cycle_record(8, kDt, 0, std::nullopt, id);
  EXPECT_EQ(count(tables().raw), 2) << "the second copy must not delete the next cycle";
}

TEST_P(RequestIds, AccountChangesSentAgainSucceedOnce) {
  const QString id = request_ledger::new_id();
  const auto first = store().register_user(QStringLiteral("op02"), QStringLiteral("김"), QStringLiteral("pw"),
                                           kDt, QStringLiteral("N"), id);
  const auto again = store().register_user(QStringLiteral("op02"), QStringLiteral("김"), QStringLiteral("pw"),
                                           kDt, QStringLiteral("N"), id);
  EXPECT_TRUE(first.first) << first.second.toStdString();
  EXPECT_TRUE(again.first) << "the lost answer's retry is not 'already exists': " << again.second.toStdString();
  // Under a fresh id there is no kept answer to return, so the call meets the check for an
  // existing account.
  const auto fresh = store().register_user(QStringLiteral("op02"), QStringLiteral("김"), QStringLiteral("pw"),
                                           kDt, QStringLiteral("N"), request_ledger::new_id());
  EXPECT_FALSE(fresh.first) << "a new registration of the same account is still refused";

  const QString status = request_ledger::new_id();
  EXPECT_TRUE(store().update_user_status(QStringLiteral("op02"), QStringLiteral("N"), status).first);
  EXPECT_TRUE(store().update_user_status(QStringLiteral("op02"), QStringLiteral("N"), status).first);
  EXPECT_EQ(count(tables().account_audit), 2) << "one registration and one status change traced";
  // Three ids were used, for the registration, the status change and the refused registration, but
  // only the first two leave a row.
  EXPECT_EQ(count(tables().request), 2) << "a refused change keeps no id";
}

// The first call fills the map with the request ids it used, and the second call gets the same
// map. Group AIO is then answered from its kept answer, while DT and NPC are stored now. All three
// groups are in the result, yet each characteristic has one row.
TEST_P(RequestIds, ARetryOfAnAllGroupSaveStoresOnlyTheGroupsMissing) {
  const QString name = QStringLiteral("jitter");
  add_char(21, QStringLiteral("AIO"), name);
  add_char(22, kDt, name);
  add_char(23, QStringLiteral("NPC"), name);
  // The trigger refuses rows of characteristic 22 only, so the save breaks off after group AIO has
  // been stored.
  fail_inserts(tables().raw, QStringLiteral("NEW.CHAR_ID = 22"));
  QMap<QString, QString> ids;
  EXPECT_THROW(store().save_measurement_all_groups(name, kWorker, {1.0}, QString(), QString(), &ids), SpcError);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = 21").arg(tables().raw)), 1)
      << "the group before the failure stays stored";
  {
    DbConnection c = connection();
    // PostgreSQL needs the table named in DROP TRIGGER, SQLite does not accept it. The trigger's
    // name carries the table name without its schema.
    c.exec(QStringLiteral("DROP TRIGGER fail_%1%2")
               .arg(tables().raw.section(QLatin1Char('.'), -1),
                    GetParam() == Engine::PostgreSql ? QStringLiteral(" ON %1").arg(tables().raw) : QString()));
  }
  const QList<GroupSaveResult> saved =
      store().save_measurement_all_groups(name, kWorker, {1.0}, QString(), QString(), &ids);
  ASSERT_EQ(saved.size(), 3);
  for (int id : {21, 22, 23}) {
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHAR_ID = ?").arg(tables().raw), {id}), 1) << id;
  }
}

// Several rounds give the two copies more chances to overlap. Each round adds one row, so after
// round 0 the count is 1 and after round 4 it is 5.
TEST_P(RequestIds, TwoCopiesAtTheSameMomentStoreOneSample) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const QString id = request_ledger::new_id();
    std::pair<double, QString> answers[2];
    QString errors[2];
    std::thread copies[2];
    for (int i = 0; i < 2; ++i) {
      // Each thread opens its own store, because a Qt database connection may only be used in the
      // thread that created it. The index is captured by value since the loop goes on changing it,
      // and each thread writes only its own slots, so no lock is needed.
      copies[i] = std::thread([&, i] {
        try {
          answers[i] = new_store()->save_measurement(8, kDt, kWorker, {double(round)}, QString(), QString(),
                                                     std::nullopt, id);
        } catch (const SpcError& e) {
          // An exception leaving a thread's function would end the whole process, so the message
          // is kept for the check after the joins.
          errors[i] = e.message();
        }
      });
    }
    // Both threads are joined before the assertion, which returns from the test when it fails;
    // destroying a thread still joinable would terminate the program.
    copies[0].join();
    copies[1].join();
    ASSERT_TRUE(errors[0].isEmpty() && errors[1].isEmpty())
        << errors[0].toStdString() << " / " << errors[1].toStdString();
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(count(tables().raw), round + 1);
  }
}

// The reverse order of the save refused above: here the save holds the id, and its sample must
// survive the refused deletion.
TEST_P(RequestIds, AnIdTakenByAnotherActionIsRefused) {
  const QString id = request_ledger::new_id();
  save(1.0, id);
  EXPECT_THROW(store().delete_cycle_record(8, kDt, 0, std::nullopt, id), SpcError);
  EXPECT_EQ(count(tables().raw), 1);
}

TEST_P(RequestIds, AMissingTableIsNamedOnceAndTheSaveGoesOn) {
  {
    DbConnection c = connection();
    c.exec(QStringLiteral("DROP TABLE %1").arg(tables().request));
  }
  {
    DbConnection c = connection();
    // Asked on a connection opened after the table was dropped. This check and the two saves below
    // may together give one notice only.
    EXPECT_FALSE(request_ledger::kept(c, tables().request));
  }
  save(1.0, request_ledger::new_id());
  save(2.0, request_ledger::new_id());
  EXPECT_EQ(count(tables().raw), 2);
  EXPECT_EQ(notices_, QStringList{tables().request});
}

TEST_P(RequestIds, OldIdsAreRemovedAfterTheRetention) {
  {
    DbConnection c = connection();
    // The row is written directly with SQL so that its creation time lies far in the past.
    c.exec(QStringLiteral("INSERT INTO %1 (REQUEST_ID, ACTION, ANSWER, CREATED_DT) VALUES (?, ?, ?, ?)")
               .arg(tables().request),
           {request_ledger::new_id(), QStringLiteral("save_measurement"), QStringLiteral("[null]"),
            QStringLiteral("2000-01-01 00:00:00")});
  }
  // The first tracked change of the run on this database clears the old rows.
  save(1.0, request_ledger::new_id());
  // The row left is the new save's own; 2 would mean that the old one stayed.
  EXPECT_EQ(count(tables().request), 1) << "only the old row goes";
}

// A plain test without the engine parameter, as the check works on text alone and needs no
// database.
TEST(RequestIdText, OnlyUuidsAreRequestIds) {
  EXPECT_TRUE(request_ledger::is_request_id(request_ledger::new_id()));
  // Upper case is accepted, and so is a third group starting with D: the version digit is not
  // checked.
  EXPECT_TRUE(request_ledger::is_request_id(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
  // The whole text has to match, dashes included. The line breaks are tried at both ends because a
  // regular expression's end anchor can match before a final newline.
  for (const char* bad : {"", "1", "6f9619ff8b86d011b42d00c04fc964ff", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                          "6f9619ff-8b86-d011-b42d-00c04fc964fg", "6f9619ff-8b86-d011-b42d-00c04fc964ff' --",
                          "6f9619ff-8b86-d011-b42d-00c04fc964ff\n", "\n6f9619ff-8b86-d011-b42d-00c04fc964ff",
                          "6f9619ff-8b86-d011-b42d-00c04fc964ff "}) {
    EXPECT_FALSE(request_ledger::is_request_id(QString::fromLatin1(bad))) << bad;
  }
}

SPC_INSTANTIATE_ENGINES(RequestIds);

}  // namespace
