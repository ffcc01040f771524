// The client's direct route when the database goes away in the middle of a
// save: a clear error, nothing partial, and the next save works once the
// database is back.
#include "e2e_support.h"

#include "store/db_connection.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(DirectOutage, DatabaseGoneInTheMiddleOfASave) {
  PrivateCluster cluster;
  std::unique_ptr<TempDatabase> db = fresh_database(Engine::PostgreSql, cluster.port());
  add_test_char(db->db());
  const std::unique_ptr<SqlStore> sql = route::direct_store(db->app_config(true));
  DataStore& store = *sql;
  const auto t = sql->tables();
  {
    // A save whose first value is 99 stops between its group row and its
    // raw row long enough for the server to go away.
    DbConnection c = DbConnection::open(db->db(), 5);
    c.exec(QStringLiteral("CREATE FUNCTION %1.slow_raw() RETURNS trigger LANGUAGE plpgsql AS $$ "
                          "BEGIN IF NEW.VAL_1 = 99 THEN PERFORM pg_sleep(20); END IF; RETURN NEW; END $$")
               .arg(db->db().schema));
    c.exec(QStringLiteral("CREATE TRIGGER slow_raw BEFORE INSERT ON %1 FOR EACH ROW EXECUTE FUNCTION %2.slow_raw()")
               .arg(t.raw, db->db().schema));
  }
  store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {1.0, 2.0});

  std::optional<QString> error;
  bool integrity = true;
  QString state;
  std::atomic<bool> done{false};
  std::thread saver([&] {
    try {
      store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {99.0, 2.0},
                             QStringLiteral("MIDWAY"));
    } catch (const DbError& e) {
      error = e.message();
      integrity = e.is_integrity_violation();
      state = e.sqlstate();
    } catch (const std::exception& e) {
      error = QStringLiteral("not a database error: %1").arg(QString::fromUtf8(e.what()));
    }
    done = true;
  });
  // Wait until the save sits in its raw insert.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(50ms);
    if (scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE 'INSERT INTO %1%'")
                             .arg(t.raw)) > 0) {
      break;
    }
  }
  QElapsedTimer outage;
  outage.start();
  cluster.pause();
  saver.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(error.has_value()) << "the save did not fail";
  // The operator reads what happened in the first line; the driver's own
  // text follows for the administrator.
  EXPECT_TRUE(error->startsWith(QStringLiteral("데이터베이스 연결이 끊어졌습니다. 연결이 복구된 뒤 다시 "
                                               "시도하세요.\n")))
      << error->toStdString();
  EXPECT_FALSE(integrity);
  EXPECT_LT(outage.elapsed(), 15000) << "the failure came when the server went, not after the sleep";

  // While the server is away, a save fails at once with a connection error.
  QElapsedTimer down;
  down.start();
  QString down_error;
  try {
    store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {3.0});
  } catch (const DbError& e) {
    down_error = e.message();
  }
  EXPECT_FALSE(down_error.isEmpty()) << "a save without a server must fail";
  EXPECT_LT(down.elapsed(), 6000) << "within the login time-out";

  cluster.resume();
  const auto [rep, lot] = store.save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {4.0, 6.0});
  EXPECT_DOUBLE_EQ(rep, 5.0);
  EXPECT_EQ(partial_samples(db->db()), 0);
  EXPECT_EQ(scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE LOT_NO = 'MIDWAY'").arg(t.group)), 0);
  EXPECT_EQ(scalar(db->db(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(t.group)), 2);
  std::cout << "[figures] direct outage: sqlstate " << state.toStdString() << ", error mid-save \"" << error->toStdString() << "\"; while down \""
            << down_error.toStdString() << "\" after " << down.elapsed() << " ms; saves before/after ok, "
            << "rows 2, partial 0\n";
  db.reset();
}

}  // namespace
