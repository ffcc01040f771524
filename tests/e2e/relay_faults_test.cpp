// The relay under faults: killed with SIGKILL in the middle of a stream of
// saves, and its PostgreSQL server stopped and started again under it.
#include "e2e_support.h"

#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/relay_actions.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

#include <QMap>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;


class RelayKilled : public ::testing::TestWithParam<Engine> {};

// Every save the relay answered ok is stored exactly once; whatever it did
// not get to answer is either whole or absent.
TEST_P(RelayKilled, NoPartialSampleAndEveryOkSaveStoredOnce) {
  const std::unique_ptr<TempDatabase> db = fresh_database(GetParam());
  add_test_char(db->db());
  E2eRelay relay(db->db(), 4);

  constexpr int kClients = 8;
  std::mutex mutex;
  QStringList ok_lots;
  std::atomic<int> requests{0};
  std::atomic<int> failures{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 100000; ++i) {
        const QString lot = QStringLiteral("K%1-%2").arg(c).arg(i);
        ++requests;
        const Answer a = save(relay.url(), lot, QStringLiteral("[1.5,2.5,3.5,4.5,5.5]"));
        if (a.ok) {
          const std::lock_guard<std::mutex> lock(mutex);
          ok_lots << lot;
        } else {
          ++failures;
          if (killed) {
            return;  // the relay is gone: this client stops
          }
          ADD_FAILURE() << "refused before the kill: " << a.msg.toStdString();
          return;
        }
      }
    });
  }
  // Let the stream run, then kill the relay in the middle of it.
  for (int waited = 0; waited < 100; ++waited) {
    std::this_thread::sleep_for(50ms);
    const std::lock_guard<std::mutex> lock(mutex);
    if (ok_lots.size() >= 60) {
      break;
    }
  }
  killed = true;
  relay.kill_hard();
  for (std::thread& t : clients) {
    t.join();
  }

  const auto t = db_manager::table_set(db->db(), true);
  const qint64 groups = scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.group));
  const qint64 raws = scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.raw));
  EXPECT_EQ(partial_samples(db->db()), 0);
  EXPECT_EQ(groups, raws);
  const QHash<QString, qint64> stored = lot_counts(db->db());
  int stored_once = 0;
  for (const QString& lot : ok_lots) {
    const qint64 n = stored.value(lot);
    EXPECT_EQ(n, 1) << lot.toStdString();
    stored_once += n == 1 ? 1 : 0;
  }
  EXPECT_GE(ok_lots.size(), 20) << "the stream ran before the kill";
  EXPECT_EQ(scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM (SELECT LOT_NO FROM %1 GROUP BY LOT_NO "
                                            "HAVING COUNT(*) > 1) d")
                                 .arg(t.group)),
            0);
  // Every value of a stored sample arrived, not a prefix of them.
  EXPECT_EQ(scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE VAL_5 IS NULL").arg(t.raw)), 0);
  std::cout << "[figures] " << engine_name(GetParam()).toStdString() << ": requests " << requests
            << ", ok " << ok_lots.size() << ", failed (relay killed) " << failures << ", stored samples "
            << groups << " (raw rows " << raws << "), ok saves found exactly once " << stored_once << "\n";
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayKilled, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return engine_name(i.param).toStdString();
                         });

// PostgreSQL stopped and started again under a running relay: requests in
// the outage are refused at once with the relay's outage text, and the
// relay serves again afterwards without being restarted, once each
// worker's pause before its next connection attempt is over.
TEST(RelayDatabaseOutage, ClearErrorDuringTheOutageAndServingAfterwards) {
  PrivateCluster cluster;
  std::unique_ptr<TempDatabase> db = fresh_database(Engine::PostgreSql, cluster.port());
  add_test_char(db->db());
  E2eRelay relay(db->db(), 4);

  enum Phase { Before, Down, Restarting, Recovering, After };
  std::atomic<int> phase{Before};
  struct Tally {
    int ok = 0;
    int refused = 0;
    int no_answer = 0;
    QStringList unexpected;
  };
  std::mutex mutex;
  Tally tally[5];
  QStringList ok_lots;
  QMap<QString, QString> ok_phase;  // lot -> phases at the request's start and end
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) {
        const int p = phase;
        const QString lot = QStringLiteral("P%1-%2").arg(c).arg(i);
        const Answer a = save(relay.url(), lot);
        const int p_end = phase;
        const std::lock_guard<std::mutex> lock(mutex);
        if (a.ok) {
          ok_lots << lot;
          ok_phase[lot] = QStringLiteral("%1->%2 (%3 ms)").arg(p).arg(p_end).arg(a.elapsed.count());
        }
        if (p != p_end) {
          continue;  // crossed a phase boundary: counted in neither
        }
        Tally& t = tally[p];
        if (a.ok) {
          ++t.ok;
        } else if (a.exchanged) {
          ++t.refused;
          if (a.msg != QString::fromUtf8(relay_actions::DB_UNREACHABLE_TEXT)) {
            t.unexpected << a.msg;
          }
        } else {
          ++t.no_answer;
          t.unexpected << a.msg;
        }
        if (p == Down) {
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  std::this_thread::sleep_for(800ms);
  phase = Restarting;  // the stop itself takes a moment
  cluster.pause();
  phase = Down;
  std::this_thread::sleep_for(1500ms);
  phase = Restarting;
  cluster.resume();
  phase = Recovering;
  std::this_thread::sleep_for(std::chrono::milliseconds(KeptConnection::RETRY_MAX_MS + 1000));
  phase = After;
  std::this_thread::sleep_for(1500ms);
  stop = true;
  for (std::thread& t : clients) {
    t.join();
  }
  // Ping answers again as well.
  const Answer ping = post(relay.url(), QStringLiteral("ping"), {}, 5);
  EXPECT_TRUE(ping.ok) << ping.msg.toStdString();

  EXPECT_GT(tally[Before].ok, 0);
  EXPECT_EQ(tally[Before].refused + tally[Before].no_answer, 0);
  EXPECT_GT(tally[Down].refused, 0);
  EXPECT_EQ(tally[Down].ok, 0);
  EXPECT_EQ(tally[Down].no_answer, 0) << "the relay answers during the outage";
  EXPECT_TRUE(tally[Down].unexpected.isEmpty()) << tally[Down].unexpected.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(tally[Recovering].no_answer, 0);
  EXPECT_TRUE(tally[Recovering].unexpected.isEmpty())
      << tally[Recovering].unexpected.join(QLatin1Char('|')).toStdString();
  EXPECT_GT(tally[After].ok, 0) << "serving again without a restart";
  EXPECT_EQ(tally[After].refused + tally[After].no_answer, 0)
      << tally[After].unexpected.join(QLatin1Char('|')).toStdString() << "\n" << relay.log().right(2000).toStdString();

  EXPECT_EQ(partial_samples(db->db()), 0);
  const QHash<QString, qint64> stored = lot_counts(db->db());
  int found = 0;
  for (const QString& lot : ok_lots) {
    const qint64 n = stored.value(lot);
    EXPECT_EQ(n, 1) << lot.toStdString() << " answered ok in phase " << ok_phase.value(lot).toStdString();
    found += n == 1 ? 1 : 0;
  }
  std::cout << "[figures] outage: before ok " << tally[Before].ok << "; during outage refused "
            << tally[Down].refused << ", ok " << tally[Down].ok << ", no answer " << tally[Down].no_answer
            << "; while the workers' pauses end ok " << tally[Recovering].ok << ", refused "
            << tally[Recovering].refused << "; after that ok " << tally[After].ok << ", failed "
            << tally[After].refused + tally[After].no_answer << "; ok saves " << ok_lots.size()
            << ", found exactly once " << found << "\n";
  db.reset();  // drops its schema while the server is up
}

}  // namespace
