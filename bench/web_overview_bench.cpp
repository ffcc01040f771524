// The web pages' overview (every characteristic's state: today's samples,
// the chart window, capability) for 200 characteristics over 1,000,000
// stored samples against the same 200 over 1,000, on SQLite and (when the
// test cluster runs, see scripts/bench) PostgreSQL. Both databases hold the
// same samples today and the same chart window; the large one has 999,000
// older samples besides. Both sides call the product's own function on a
// kept connection; the calls alternate (bench/pair_bench.h) and the median
// of the pair ratios is printed as a table row for scripts/bench. The
// per-characteristic reads go through the (CHAR_ID, MEASURE_DT, GROUP_ID)
// and (CHAR_ID, MEASURE_DATE) indexes, which keeps it near 1 (goal <= 2).
#include "relay/web/web_overview.h"

#include "store/db_manager.h"
#include "store/kept_connection.h"
#include "store/sql_store.h"
#include "pair_bench.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kCharacteristics = 200;
// 1,000 samples over 200 characteristics are five each: the chart window
// is five on both sides, so that both read and compute the same, and only
// what is stored differs.
constexpr int kWindow = 5;
constexpr int kToday = 1000;

// 200 characteristics in four product groups, and `rows` samples dealt
// round them: the newest 1,000 today (one a second from midnight, the same
// on both databases), the rest one a minute up to yesterday's end; every
// raw row with its group row.
void fill(Engine e, const TempDatabase& db, int rows) {
  DbConnection c = DbConnection::open(db.db(), 5);
  Transaction tx(c);
  const db_manager::TableSet t = db_manager::table_set(db.db(), true);
  for (int i = 1; i <= kCharacteristics; ++i) {
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, COLLECT_TYPE, "
                          "USL, LSL, TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) "
                          "VALUES (?, ?, 'PROCESS', ?, 5, 'MANUAL', 10.6, 9.6, 10.1, 'mm', 'N', 'Y')")
               .arg(t.master),
           {i, QStringLiteral("G%1").arg(i % 4), QStringLiteral("특성 %1").arg(i)});
  }
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  const int old = rows - kToday;
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "OVERRIDING SYSTEM VALUE SELECT i, to_char(dt, 'YYYY-MM-DD'), dt, 'L', 'w', 'G' FROM "
                          "(SELECT i, CASE WHEN i <= %3 THEN TIMESTAMP '%4' - (%3 - i + 1) * INTERVAL '1 minute' "
                          "ELSE TIMESTAMP '%4' + (i - %3) * INTERVAL '1 second' END AS dt "
                          "FROM generate_series(1, %2) AS i) AS s")
               .arg(t.group)
               .arg(rows)
               .arg(old)
               .arg(today));
  } else {
    c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2), "
                          "s(i, dt) AS (SELECT i, CASE WHEN i <= %3 "
                          "THEN strftime('%Y-%m-%d %H:%M:%f', '%4', '-' || (%3 - i + 1) || ' minutes') "
                          "ELSE strftime('%Y-%m-%d %H:%M:%f', '%4', '+' || (i - %3) || ' seconds') END FROM n) "
                          "INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "SELECT i, substr(dt, 1, 10), dt, 'L', 'w', 'G' FROM s")
               .arg(t.group)
               .arg(rows)
               .arg(old)
               .arg(today));
  }
  c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, VAL_2, VAL_3, "
                        "VAL_4, VAL_5, REP_VAL) SELECT GROUP_ID, 1 + (GROUP_ID - 1) %3 %4, MEASURE_DATE, "
                        "MEASURE_DT, 10.0, 10.2, 9.8, 10.4, 10.1, 10.1 FROM %2")
             .arg(t.raw, t.group, QStringLiteral("%"))
             .arg(kCharacteristics));
  tx.commit();
  c.exec(e == Engine::PostgreSql ? QStringLiteral("ANALYZE %1").arg(t.raw) : QStringLiteral("ANALYZE"));
}

// One overview through the product's own function.
void overview(SqlStore& store) {
  const QList<web_overview::Row> rows = web_overview::rows(store, kWindow, {1, 2, 3, 5, 6});
  if (rows.size() != kCharacteristics || rows.first().today_count != kToday / kCharacteristics) {
    std::fprintf(stderr, "expected %d rows, got %lld\n", kCharacteristics, static_cast<long long>(rows.size()));
    std::exit(1);
  }
}

void run(Engine e) {
  const std::string name = engine_name(e).toStdString();
  const std::unique_ptr<TempDatabase> small = TempDatabase::create(e);
  const std::unique_ptr<TempDatabase> large = TempDatabase::create(e);
  for (auto [db, rows] : {std::pair{small.get(), 1000}, std::pair{large.get(), 1000000}}) {
    QElapsedTimer t;
    t.start();
    fill(e, *db, rows);
    std::fprintf(stderr, "%s: %d samples stored in %.1f s\n", name.c_str(), rows, t.elapsed() / 1000.0);
  }
  // Each side on a kept connection, as on a relay worker.
  KeptConnection large_conn(large->db());
  KeptConnection small_conn(small->db());
  SqlStore large_store([&](int timeout_s) { return large_conn.lend(timeout_s); },
                       db_manager::table_set(large->db(), true));
  SqlStore small_store([&](int timeout_s) { return small_conn.lend(timeout_s); },
                       db_manager::table_set(small->db(), true));
  SqlStore* on_large = &large_store;
  SqlStore* on_small = &small_store;
  pair_bench::Limits limits;
  limits.min_rounds = 11;
  limits.budget_s = 20.0;
  const pair_bench::Result r =
      pair_bench::run({[&] { overview(*on_large); }, {}}, {[&] { overview(*on_small); }, {}}, limits);
  pair_bench::print_pair("web_overview/" + name,
                         "web overview, 200 characteristics, 1,000,000 / 1,000 samples, " + name, r, "<= 2");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  run(Engine::Sqlite);
  if (!qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT")) {
    run(Engine::PostgreSql);
  } else {
    std::fprintf(stderr, "SPC_TEST_PG_PORT not set: PostgreSQL skipped (use scripts/bench)\n");
  }
  return 0;
}
