// The station's outbox on the direct route, both engines: samples saved
// while the database cannot be reached are kept at the station and stored
// later, in order, once each, with their station time; what the server
// refuses for good is kept aside with its reason.
#include "data_fixture.h"

#include "store/outbox_store.h"
#include "store/request_ledger.h"
#include "store/sql_store.h"
#include "support/formula_texts.h"
#include "support/loopback.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>


#include <atomic>

namespace {

// Drives a store wrapped in an outbox through the loss and return of its database. The wrapped
// store opens its connections through a function that reads one shared flag, so a test takes the
// database away or brings it back by setting down_. Samples enter the outbox through save() during
// an outage, or directly with a chosen time when their age matters. A later save or an explicit
// forward() sends them on, and the tables are then read over connections that do not look at the
// flag.
const QString kDt = QStringLiteral("DT");
const QString kWorker = QStringLiteral("op01");
constexpr char kTime[] = "yyyy-MM-dd HH:mm:ss";

class OutboxTest : public DataTest {
 protected:
  // The base set-up runs first because add_char already needs the tables. A failed ASSERT leaves
  // SetUp at once and the test body is skipped, so no store is opened in an invalid directory.
  void SetUp() override {
    DataTest::SetUp();
    add_char(8, kDt, QStringLiteral("x"));
    ASSERT_TRUE(dir_.isValid());
    make_store();
  }

  // A station's store whose database is out of reach while down_ is set:
  // the SQLite file is looked for elsewhere, the server on a closed port.
  void make_store() {
    // A copy of the real settings with only the path or the port changed, so an outage differs
    // from normal running in nothing but where the connection goes.
    DatabaseConfig away = db_->db();
    if (away.engine == Engine::Sqlite) {
      away.path += QStringLiteral(".away");
    } else {
      away.port = QString::number(free_loopback_port());  // refused
    }
    // The flag is captured by address and read at each open, so setting down_ acts from the next
    // connection on without rebuilding the store. Both configurations are captured by value and
    // outlive this function.
    auto inner = std::make_unique<SqlStore>(
        [db = db_->db(), away, down = &down_](int timeout_s) {
          return DbConnection::open(*down ? away : db, timeout_s);
        },
        tables());
    // The assignment builds the new outbox before it releases the old store. A test that imitates
    // a restart on the same file therefore has to reset station_ first.
    station_ = std::make_unique<OutboxStore>(std::move(inner), std::make_unique<Outbox>(outbox_path()));
  }
  QString outbox_path() const { return dir_.filePath(QStringLiteral("station/outbox_test.sqlite")); }

  // Each call draws a new request id, so two saves of the same value count as two samples. The
  // last argument, the station time, is left empty here; kept_at() is the way to a chosen time.
  std::pair<double, QString> save(double value) {
    return station_->save_measurement(8, kDt, kWorker, {value}, QString(), QString(), std::nullopt,
                                      request_ledger::new_id(), QString());
  }
  // A sample of value 4 kept at the station, measured at `at`.
  OutboxEntry kept_at(const QDateTime& at) {
    OutboxEntry e;
    e.request_id = request_ledger::new_id();
    e.char_id = 8;
    e.prd_grp_1 = kDt;
    e.worker_id = kWorker;
    e.values = {4.0};
    e.measured_at = at.toString(QLatin1String(kTime));
    e.rep_val = 4.0;
    return e;
  }
  // Counts rows in the raw table over the fixture's own connection, so samples still waiting in
  // the outbox are not included.
  int stored() { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().raw)); }

  // The stored samples, in the order they were stored: (value, lot, time).
  QList<std::tuple<double, QString, QString>> stored_rows() {
    DbConnection c = connection();
    // Ordering by GROUP_ID rather than by time is what lets a test check the order of storing: a
    // sample measured earlier but stored later would come out later. The dialect turns the time
    // into text, so both engines can be compared with the same string.
    QSqlQuery q = c.exec(QStringLiteral("SELECT r.VAL_1, g.LOT_NO, %1 FROM %2 g JOIN %3 r ON g.GROUP_ID = r.GROUP_ID "
                                        "ORDER BY g.GROUP_ID")
                             .arg(c.dialect().datetime_text(QStringLiteral("g.MEASURE_DT")), tables().group,
                                  tables().raw));
    QList<std::tuple<double, QString, QString>> out;
    while (q.next()) {
      out.append({q.value(0).toDouble(), q.value(1).toString(), q.value(2).toString()});
    }
    return out;
  }

  // Members are destroyed in reverse order: the store goes first, while the flag its opener points
  // to and the directory holding its file still exist. Keep station_ declared last.
  QTemporaryDir dir_;
  std::atomic<bool> down_{false};
  std::unique_ptr<OutboxStore> station_;
};

TEST_P(OutboxTest, SamplesKeptWhileDownAreStoredLaterInOrderWithTheirStationTime) {
  down_ = true;
  const QString first_time = QDateTime::currentDateTime().toString(QLatin1String(kTime));
  const auto kept = save(1.5);
  EXPECT_TRUE(station_->kept_locally());
  EXPECT_DOUBLE_EQ(kept.first, 1.5) << "the representative value is the station's own";
  EXPECT_TRUE(kept.second.isEmpty()) << "the lot is drawn when the sample is stored";
  save(2.5);
  EXPECT_EQ(station_->outbox().queued_count(), 2);
  // An outage has to surface as an error here; an empty list would look to the caller like a day
  // without samples.
  EXPECT_THROW(station_->load_today_records(8), DbError) << "a failed load is not an empty day";
  // Unlike a save, a deletion is not kept for later but fails at once. The three rows found at the
  // end show that it was not carried out afterwards either.
  EXPECT_THROW(station_->delete_cycle_record(8, kDt, 0, std::nullopt, request_ledger::new_id()), SpcError);

  down_ = false;
  // One save empties the whole queue: 1.5 and 2.5 are stored and take the lots ending in -01 and
  // -02, and only then does 3.5 get -03.
  save(3.5);  // the kept ones go first
  EXPECT_FALSE(station_->kept_locally());
  EXPECT_EQ(station_->outbox().queued_count(), 0);
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(std::get<0>(rows[0]), 1.5);
  EXPECT_EQ(std::get<0>(rows[1]), 2.5);
  EXPECT_EQ(std::get<0>(rows[2]), 3.5);
  EXPECT_TRUE(std::get<1>(rows[0]).endsWith(QStringLiteral("-01")));
  EXPECT_TRUE(std::get<1>(rows[2]).endsWith(QStringLiteral("-03")));
  EXPECT_EQ(std::get<2>(rows[0]), first_time) << "stored with the time it was measured, to the second";
}

// A sample kept at the station is judged when it is stored: out of
// specification, it gets its event then, like a sample saved online.
TEST_P(OutboxTest, AnOutOfSpecSampleKeptWhileDownGetsItsEventWhenForwarded) {
  down_ = true;
  save(12.0);
  EXPECT_FALSE(station_->last_verdict().has_value()) << "not judged while kept";
  save(4.0);
  down_ = false;
  EXPECT_EQ(station_->forward(), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 e JOIN %2 r ON r.GROUP_ID = e.GROUP_ID "
                                  "WHERE r.REP_VAL = 12 AND e.EVENT_KIND = 'SPEC'")
                       .arg(tables().ooc_event, tables().raw)),
            1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().ooc_event)), 1) << "the in-spec one has none";
}

TEST_P(OutboxTest, AForwardRepeatedAfterACrashDoublesNothing) {
  down_ = true;
  save(1.5);
  // The entry is copied out, so its request id and time stay usable after station_ is reset below.
  const OutboxEntry kept = station_->outbox().queued().first();
  down_ = false;
  // The station stored the sample and died before it could strike it from
  // its outbox; started again, it forwards the same sample.
  SqlStore server([db = db_->db()](int t) { return DbConnection::open(db, t); }, tables());
  // This store has no outbox around it. It saves under the kept entry's own request id and time,
  // which is what lets the later forward be recognised as the same sample.
  server.save_measurement(8, kDt, kWorker, kept.values, QString(), QString(), std::nullopt, kept.request_id,
                          kept.measured_at);
  station_.reset();
  make_store();
  EXPECT_EQ(station_->outbox().queued_count(), 1) << "the outbox file outlives the program";
  // The count includes a sample the database already had: forward() returns 1 and clears the
  // queue, while the raw table stays at one row.
  EXPECT_EQ(station_->forward(), 1);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(station_->outbox().queued_count(), 0);
}

TEST_P(OutboxTest, ASampleRefusedForGoodIsKeptAsideWithItsReason) {
  // Put into the outbox directly, because save() takes no time and could not produce a sample ten
  // days old. The memo holds a comma and quotes to exercise the CSV quoting below.
  OutboxEntry old = kept_at(QDateTime::currentDateTime().addDays(-10));
  old.memo = QStringLiteral("야간, \"교대\"");
  station_->outbox().add(old);
  save(1.0);  // forwards first: the old one is refused, this one stored
  EXPECT_EQ(stored(), 1);
  const QList<OutboxEntry> refused = station_->outbox().refused();
  ASSERT_EQ(refused.size(), 1);
  EXPECT_TRUE(refused[0].reason.contains(QStringLiteral("7일보다 오래되어"))) << refused[0].reason.toStdString();
  const QString csv = QString::fromUtf8(Outbox::csv(refused));
  // A field with a comma or a quote is wrapped in quotes and its inner quotes are doubled, so the
  // memo's closing quote is followed by the field's own and the text ends in three.
  EXPECT_TRUE(csv.contains(QStringLiteral("\"야간, \"\"교대\"\"\""))) << csv.toStdString();
  EXPECT_TRUE(csv.contains(refused[0].reason.left(10)));
}

// The outbox's CSV as a spreadsheet reads it: a worker, lot, memo or reason
// that would start a formula is text; a single value and the
// representative value stay numbers, minus sign and all.
TEST(OutboxCsv, FormulaLikeTextsAreTextAndNumbersStayNumbers) {
  QList<OutboxEntry> entries;
  for (const QString& t : formula_texts::all()) {
    OutboxEntry e;
    e.request_id = QStringLiteral("5f0c6a52-2f7e-4f35-9a3e-8d1b1f2b7c11");
    e.char_id = 8;
    e.prd_grp_1 = t;
    e.worker_id = t;
    e.values = {-2.5};
    e.lot_no = t;
    e.memo = t;
    e.measured_at = QStringLiteral("2026-03-02 09:10:00");
    e.rep_val = -2.5;
    e.reason = t;
    entries << e;
  }
  entries[1].values = {-2.5, 3.0};  // several values: text, whatever the first one's sign
  const QByteArray bytes = Outbox::csv(entries);
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  const QList<QStringList> rows = formula_texts::records(QString::fromUtf8(bytes.mid(3)));
  ASSERT_EQ(rows.size(), entries.size() + 1);
  for (int i = 0; i < entries.size(); ++i) {
    const QStringList& row = rows[i + 1];
    ASSERT_EQ(row.size(), 10);
    const QString shown = QLatin1Char('\'') + entries[i].lot_no;
    for (int column : {2, 3, 6, 7, 8}) {
      EXPECT_EQ(row[column], shown) << "row " << i << ", column " << column;
    }
    EXPECT_EQ(row[4], i == 1 ? QStringLiteral("'-2.5 3") : QStringLiteral("-2.5"));
    EXPECT_EQ(row[5], QStringLiteral("-2.5"));
    EXPECT_EQ(row[0], entries[i].measured_at);
  }
}

TEST_P(OutboxTest, AKeptSampleIsStoredWithItsTimeAndDayOfMeasurement) {
  // 26 hours always reach back past midnight, so the day of measurement differs from the day of
  // storing. At 01:00 it is even two days back, still well within the seven days after which a
  // sample is refused.
  const QDateTime at = QDateTime::currentDateTime().addSecs(-26 * 3600);  // yesterday
  const OutboxEntry e = kept_at(at);
  station_->outbox().add(e);
  EXPECT_EQ(station_->forward(), 1);
  const auto rows = stored_rows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(std::get<2>(rows[0]), e.measured_at);
  EXPECT_TRUE(std::get<1>(rows[0]).contains(at.toString(QStringLiteral("yyyyMMdd"))))
      << "the lot is drawn on the day of measurement: " << std::get<1>(rows[0]).toStdString();
  // The day column has to follow the station time as well; a row dated by the moment of storing
  // would give a count of 0 here.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE MEASURE_DATE = ?").arg(tables().raw),
                   {at.toString(QStringLiteral("yyyy-MM-dd"))}),
            1);
}

TEST_P(OutboxTest, TodaysHistoryShowsKeptSamplesFirst) {
  save(1.0);
  down_ = true;
  save(2.0);
  down_ = false;
  // Still kept: nothing forwarded it yet.
  const QList<TodayRecord> today = station_->load_today_records(8);
  ASSERT_EQ(today.size(), 2);
  EXPECT_TRUE(today[0].queued);
  EXPECT_EQ(today[0].rep_val, 2.0);
  EXPECT_FALSE(today[1].queued);
  const QList<TodayRecord> cycles = station_->load_today_cycles(8);
  ASSERT_EQ(cycles.size(), 2);
  EXPECT_TRUE(cycles[1].queued) << "cycles oldest first, the kept one last";
}

// The chart window holds the kept samples after the stored ones; while the
// database is away, after the window last read, with the limit sets last
// read.
TEST_P(OutboxTest, TheChartWindowShowsKeptSamplesAlsoWhileTheDatabaseIsAway) {
  down_ = true;
  EXPECT_THROW(station_->load_recent_samples(8, 25), SpcError) << "nothing read yet, nothing kept";
  down_ = false;
  save(1.0);
  save(2.0);
  ASSERT_EQ(station_->load_recent_samples(8, 25).size(), 2);
  down_ = true;
  save(3.0);
  save(4.0);
  const QList<StoredSample> away = station_->load_recent_samples(8, 25);
  ASSERT_EQ(away.size(), 4);
  QList<double> reps;
  for (const StoredSample& s : away) {
    reps << *s.rep_val;
  }
  EXPECT_EQ(reps, (QList<double>{1.0, 2.0, 3.0, 4.0}));
  EXPECT_GT(away[1].group_id, 0);
  EXPECT_LT(away[2].group_id, 0) << "a kept sample has no GROUP_ID yet";
  const QList<StoredSample> newest = station_->load_recent_samples(8, 3);
  ASSERT_EQ(newest.size(), 3);
  EXPECT_EQ(*newest.first().rep_val, 2.0);
  EXPECT_TRUE(station_->load_control_plan(8).sets.isEmpty());
  down_ = false;
  // Back: the stored samples (the two kept ones still wait) and then the kept.
  EXPECT_EQ(station_->load_recent_samples(8, 25).size(), 4);
  station_->forward();
  EXPECT_EQ(station_->load_recent_samples(8, 25).size(), 4) << "each sample once, stored now";
}

TEST_P(OutboxTest, TheOutboxFileIsTheOperatorsOnly) {
  const QFileInfo file(outbox_path());
  // Only the group and other bits are masked out and compared with no permission at all; the
  // owner's bits play no part in the result.
  EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                  QFileDevice::WriteOther),
            QFileDevice::Permissions());
}

TEST_P(OutboxTest, AStationTimeAheadOfTheServerIsRefused) {
  SqlStore server([db = db_->db()](int t) { return DbConnection::open(db, t); }, tables());
  // Ten minutes ahead is refused and two minutes ahead is accepted, so small clock differences
  // pass. The two cases only bracket the limit and do not fix its exact value.
  const QString ahead = QDateTime::currentDateTime().addSecs(10 * 60).toString(QLatin1String(kTime));
  EXPECT_THROW(server.save_measurement(8, kDt, kWorker, {1.0}, QString(), QString(), std::nullopt,
                                       request_ledger::new_id(), ahead),
               SpcError);
  const QString close = QDateTime::currentDateTime().addSecs(2 * 60).toString(QLatin1String(kTime));
  server.save_measurement(8, kDt, kWorker, {1.0}, QString(), QString(), std::nullopt, request_ledger::new_id(),
                          close);
  EXPECT_EQ(stored(), 1);
}

SPC_INSTANTIATE_ENGINES(OutboxTest);

}  // namespace
