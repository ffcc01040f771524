/*
 * Exercises StoreClient against a real SQLite database. Jobs handed to call() run on a worker
 * thread with a DataStore, and their results or error texts come back to the calling thread
 * through its Qt event loop, so each test that expects an answer spins that loop with qWaitFor or
 * QSignalSpy::wait. Sleeps inside some jobs hold the worker long enough to observe a responsive
 * caller, a deleted receiver and shutdown with work still queued.
 */
#include "store/kept_connection.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "store/store_client.h"
#include "support/temp_database.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A client on a fresh SQLite database with one characteristic.
class StoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = TempDatabase::create(Engine::Sqlite);
    const AppConfig cfg = db_->app_config(true);
    auto seed = route::direct_store(cfg);
    DbConnection c = seed->connection();
    // The tests lean on this row: they use id 7 and group DT, and CallerNeverWaitsForASlowCall
    // expects the group to hold exactly one characteristic.
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "IS_ACTIVE) VALUES (7, 'DT', 'PROCESS', '길이', 1, 'Y')")
               .arg(seed->tables().master));
    client_ = std::make_unique<StoreClient>(route::worker_store(cfg, false), route::worker_studies(cfg),
                                            false);
  }

  // Declared before client_, so it is destroyed after it and the database outlives the client that
  // uses it.
  std::unique_ptr<TempDatabase> db_;
  std::unique_ptr<StoreClient> client_;
};

TEST_F(StoreClientTest, CallsRunInOrderOnTheWorkerAndAnswerOnTheCallersThread) {
  QObject receiver;
  QList<int> order;
  std::atomic<Qt::HANDLE> job_thread{nullptr};
  QSignalSpy finished(client_.get(), &StoreClient::finished);
  QList<StoreClient::Ticket> tickets;
  for (int i = 0; i < 3; ++i) {
    tickets.append(client_->call(
        &receiver,
        [i, &job_thread](DataStore& s) {
          job_thread = QThread::currentThreadId();
          return s.save_measurement(7, QStringLiteral("DT"), QStringLiteral("op01"), {1.0 + i}).second;
        },
        [i, &order](const QString& lot) {
          EXPECT_EQ(QThread::currentThread(), qApp->thread());
          // i + 1 is padded to two digits: the job with i = 0 must get a lot ending in -01, the
          // one with i = 2 a lot ending in -03. A job run out of turn would get another number.
          EXPECT_TRUE(lot.endsWith(QStringLiteral("-%1").arg(i + 1, 2, 10, QLatin1Char('0')))) << lot.toStdString();
          order.append(i);
        }));
  }
  // No event loop has run since the calls, so no answer can have been delivered yet, even if the
  // worker has already finished some jobs.
  EXPECT_EQ(client_->pending(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 3; }, 5000));
  EXPECT_EQ(order, (QList<int>{0, 1, 2}));
  EXPECT_NE(job_thread.load(), QThread::currentThreadId());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(finished.at(i).at(0).value<quint64>(), tickets.at(i));
  }
  EXPECT_EQ(client_->pending(), 0);
}

// The direct route's worker keeps one connection for all its calls.
TEST_F(StoreClientTest, DirectRouteCallsShareTheWorkersKeptConnection) {
  QObject receiver;
  // Only the difference counts, so connections opened earlier in the process do not disturb the
  // check.
  const long before = KeptConnection::opened_total();
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    client_->call(
        &receiver, [](DataStore& s) { return s.load_today_records(7); },
        [&answered](const QList<TodayRecord>&) { ++answered; });
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 5; }, 5000));
  EXPECT_EQ(KeptConnection::opened_total() - before, 1);
}

TEST_F(StoreClientTest, FailureComesBackWithItsTicketAndText) {
  QObject receiver;
  QString seen;
  bool done = false;
  QSignalSpy failed(client_.get(), &StoreClient::failed);
  const StoreClient::Ticket t = client_->call(
      &receiver, [](DataStore& s) { return s.load_recent_samples(7, 0); },
      [&done](const QList<StoredSample>&) { done = true; }, [&seen](const QString& text) { seen = text; });
  // No second wait follows, so the error callback must have run by the time this one returns.
  ASSERT_TRUE(failed.wait(5000));
  EXPECT_FALSE(done);
  EXPECT_TRUE(seen.contains(QStringLiteral("조회할 샘플 수"))) << seen.toStdString();
  EXPECT_EQ(failed.at(0).at(0).value<quint64>(), t);
  EXPECT_EQ(failed.at(0).at(1).toString(), seen);
}

TEST_F(StoreClientTest, AnswerForAReceiverThatIsGoneIsDropped) {
  auto* receiver = new QObject;
  bool delivered = false;
  QSignalSpy finished(client_.get(), &StoreClient::finished);
  client_->call(
      receiver,
      [](DataStore& s) {
        // Keeps the job out while the receiver is deleted below; finished is still expected
        // afterwards.
        QThread::msleep(100);
        return s.load_char_master(QStringLiteral("DT"));
      },
      [&delivered](const QList<CharRecord>&) { delivered = true; });
  delete receiver;
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_FALSE(delivered);
}

// The caller's event loop keeps running while a slow call is out: a 10 ms
// timer never waits much longer than its interval.
TEST_F(StoreClientTest, CallerNeverWaitsForASlowCall) {
  QObject receiver;
  QElapsedTimer since_tick;
  qint64 longest_gap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, since_tick.restart());
  });
  bool answered = false;
  since_tick.start();
  ticker.start();
  client_->call(
      &receiver,
      [](DataStore& s) {
        QThread::msleep(400);
        return s.load_char_master(QStringLiteral("DT"));
      },
      [&answered](const QList<CharRecord>& chars) {
        EXPECT_EQ(chars.size(), 1);
        answered = true;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
  // A call that blocked the caller would show a gap of about 400 ms here.
  EXPECT_LT(longest_gap, 50);
}

TEST_F(StoreClientTest, DestroyedWithCallsQueuedEndsWithoutRunningThem) {
  QObject receiver;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    client_->call(
        &receiver,
        [&ran](DataStore&) {
          QThread::msleep(50);
          ++ran;
        },
        [] {});
  }
  // Time for the first 50 ms job to start but not to end. Since ran grows after a job's sleep, a
  // count of at least 1 after reset() means the destructor waited for the running job.
  QThread::msleep(20);
  client_.reset();
  EXPECT_GE(ran.load(), 1);
  EXPECT_LT(ran.load(), 5);
}

}  // namespace
