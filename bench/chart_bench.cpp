// The control chart's window (load_recent_samples) on a database of
// 1,000,000 stored samples against one of 1,000, on SQLite and (when the
// test cluster runs, see scripts/bench) PostgreSQL. Both sides call the
// product's own function for the same 25 samples; the calls alternate
// (bench/pair_bench.h) and the median of the pair ratios is printed as a
// table row for scripts/bench. The (CHAR_ID, MEASURE_DT, GROUP_ID) index
// keeps it near 1 (goal <= 2).
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_store.h"
#include "pair_bench.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kCharacteristics = 10;  // characteristic 1 holds a tenth of all samples
constexpr int kWindow = 25;

// `rows` samples, one a minute from 2024-01-01, dealt round the
// characteristics; every raw row with its group row.
void fill(Engine e, const TempDatabase& db, int rows) {
  DbConnection c = DbConnection::open(db.db(), 5);
  Transaction tx(c);
  const db_manager::TableSet t = db_manager::table_set(db.db(), true);
  const QString g = t.group;
  const QString r = t.raw;
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "OVERRIDING SYSTEM VALUE SELECT i, to_char(TIMESTAMP '2024-01-01' + i * INTERVAL "
                          "'1 minute', 'YYYY-MM-DD'), TIMESTAMP '2024-01-01' + i * INTERVAL '1 minute', 'L', "
                          "'w', 'DT' FROM generate_series(1, %2) AS i")
               .arg(g)
               .arg(rows));
  } else {
    c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                          "INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "SELECT i, date('2024-01-01', '+' || i || ' minutes'), "
                          "strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '+' || i || ' minutes'), "
                          "'L', 'w', 'DT' FROM n")
               .arg(g)
               .arg(rows));
  }
  c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, VAL_2, VAL_3, "
                        "VAL_4, VAL_5, REP_VAL) SELECT GROUP_ID, 1 + (GROUP_ID - 1) %3 %4, MEASURE_DATE, "
                        "MEASURE_DT, 10.0, 10.2, 9.8, 10.4, 10.1, 10.1 FROM %2")
             .arg(r, g, QStringLiteral("%"))
             .arg(kCharacteristics));
  tx.commit();
  c.exec(e == Engine::PostgreSql ? QStringLiteral("ANALYZE %1").arg(r) : QStringLiteral("ANALYZE"));
}

// One load of the chart's window through the product's own function.
void load_window(DataStore& store) {
  const QList<StoredSample> got = store.load_recent_samples(1, kWindow);
  if (got.size() != kWindow) {
    std::fprintf(stderr, "expected %d samples, got %lld\n", kWindow, static_cast<long long>(got.size()));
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
  // Side A reads the large database, side B the small one, each through a
  // store of its own.
  const std::unique_ptr<SqlStore> on_large = route::direct_store(large->app_config(true));
  const std::unique_ptr<SqlStore> on_small = route::direct_store(small->app_config(true));
  const pair_bench::Result r = pair_bench::run({[&] { load_window(*on_large); }, {}},
                                               {[&] { load_window(*on_small); }, {}});
  pair_bench::print_pair("chart_data/" + name,
                         "chart window (load_recent_samples), 1,000,000 / 1,000 samples, " + name, r, "<= 2");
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
