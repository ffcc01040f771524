// Costs of the saving and loading services against what the database itself
// needs for the same work, on SQLite and (when the test cluster runs, see
// scripts/bench) PostgreSQL. Prints the ratios at the end.
#include "core/data_logic.h"
#include "core/db_manager.h"
#include "support/temp_database.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, std::unique_ptr<TempDatabase>> g_dbs;

TempDatabase& database(Engine e, const std::string& key) {
  auto& slot = g_dbs[engine_name(e).toStdString() + "/" + key];
  if (!slot) {
    slot = TempDatabase::create(e);
  }
  db_manager::init(slot->app_config(true));
  return *slot;
}

void add_char(int char_id) {
  DbConnection c = db_manager::get_connection();
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                        "USL, LSL, IS_ACTIVE) VALUES (?, 'DT', 'PROCESS', 'x', 5, 10, 0, 'Y')")
             .arg(db_manager::TBL_MASTER()),
         {char_id});
}

// Fills the tables with `rows` samples spread over 400 days and 50
// characteristics (so characteristic 1 has a long history), plus 20 of
// today for characteristic 1.
void fill(Engine e, int rows) {
  DbConnection c = db_manager::get_connection();
  Transaction tx(c);
  const QString g = db_manager::TBL_GROUP();
  const QString r = db_manager::TBL_RAW();
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral(
               "INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
               "OVERRIDING SYSTEM VALUE SELECT i, to_char(DATE '2024-01-01' + (i %% 400), 'YYYY-MM-DD'), "
               "TIMESTAMP '2024-01-01' + (i %% 400) * INTERVAL '1 day', 'L', 'w', 'DT' "
               "FROM generate_series(1, %2) AS i")
               .arg(g)
               .arg(rows)
               .replace(QStringLiteral("%%"), QStringLiteral("%")));
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, REP_VAL) "
                          "SELECT GROUP_ID, 1 + GROUP_ID %% 50, MEASURE_DATE, MEASURE_DT, 1, 1 FROM %2")
               .arg(r, g)
               .replace(QStringLiteral("%%"), QStringLiteral("%")));
    c.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'group_id'), %2)")
               .arg(g.toLower())
               .arg(rows));
  } else {
    c.exec(QStringLiteral(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO %1 (GROUP_ID, MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
               "SELECT i, date('2024-01-01', '+' || (i % 400) || ' days'), "
               "date('2024-01-01', '+' || (i % 400) || ' days') || ' 08:00:00.000', 'L', 'w', 'DT' FROM n")
               .arg(g)
               .arg(rows));
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, REP_VAL) "
                          "SELECT GROUP_ID, 1 + GROUP_ID % 50, MEASURE_DATE, MEASURE_DT, 1, 1 FROM %2")
               .arg(r, g));
  }
  tx.commit();
  for (int i = 0; i < 20; ++i) {
    data_logic::save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1.0, 2.0});
  }
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral("ANALYZE %1").arg(g));
    c.exec(QStringLiteral("ANALYZE %1").arg(r));
  } else {
    c.exec(QStringLiteral("ANALYZE"));
  }
}

const QVariantList kValues{10.0, 10.2, 9.8, 10.4, 10.1};

void BM_SaveMeasurement(benchmark::State& state, Engine e) {
  database(e, "save");
  static bool seeded[3] = {false, false, false};
  if (!seeded[static_cast<int>(e)]) {
    add_char(1);
    seeded[static_cast<int>(e)] = true;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        data_logic::save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues));
  }
}

// The same two inserts in one transaction on a fresh connection, nothing else.
void BM_BareTwoInserts(benchmark::State& state, Engine e) {
  database(e, "save");
  for (auto _ : state) {
    DbConnection c = db_manager::get_connection();
    Transaction tx(c);
    qint64 id = 0;
    {
    QSqlQuery q = c.exec(c.dialect().insert_returning_identity(
                             QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, "
                                            "WORKER_ID, MEMO, PRD_GRP_1, PROD) VALUES (?, %2, ?, ?, ?, ?, ?)")
                                 .arg(db_manager::TBL_GROUP(), c.dialect().measure_now()),
                             QStringLiteral("GROUP_ID")),
                         {data_logic::today(), QStringLiteral("L"), QStringLiteral("w"), QString(""),
                          QStringLiteral("DT"), null_text()});
    id = c.dialect().read_identity(q);
    }
    QVariantList p{id, 1, data_logic::today(), 10.0, 0.0, null_number()};
    for (int i = 0; i < 10; ++i) {
      p.append(i < 5 ? QVariant(10.0) : null_number());
    }
    p.append(10.1);
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, USL, LSL, "
                          "TARGET_VAL, VAL_1, VAL_2, VAL_3, VAL_4, VAL_5, VAL_6, VAL_7, VAL_8, VAL_9, "
                          "VAL_10, REP_VAL) VALUES (?, ?, ?, %2, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
               .arg(db_manager::TBL_RAW(), c.dialect().measure_now()),
           p);
    tx.commit();
  }
}

// Today's history plus the lot-number count, as one operator save sees them.
void BM_TodayQueries(benchmark::State& state, Engine e, int rows) {
  const std::string key = "rows" + std::to_string(rows);
  const bool fresh = g_dbs.find(engine_name(e).toStdString() + "/" + key) == g_dbs.end();
  database(e, key);
  if (fresh) {
    add_char(1);
    fill(e, rows);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(data_logic::load_today_records(1));
    DbConnection c = db_manager::get_connection();
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1 g JOIN %2 r ON g.GROUP_ID = r.GROUP_ID "
                                        "WHERE g.PRD_GRP_1 = ? AND r.CHAR_ID = ? AND g.MEASURE_DATE = ?")
                             .arg(db_manager::TBL_GROUP(), db_manager::TBL_RAW()),
                         {QStringLiteral("DT"), 1, data_logic::today()});
    benchmark::DoNotOptimize(q.next());
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

void ratio(const RatioReporter& rep, const char* what, const std::string& a, const std::string& b,
           double target) {
  const auto ia = rep.times.find(a);
  const auto ib = rep.times.find(b);
  if (ia == rep.times.end() || ib == rep.times.end()) {
    return;
  }
  std::printf("%-58s %6.2f  (target <= %.1f)\n", what, ia->second / ib->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<Engine> engines{Engine::Sqlite};
  if (!qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT")) {
    engines.push_back(Engine::PostgreSql);
  } else {
    std::printf("SPC_TEST_PG_PORT not set: PostgreSQL skipped (use scripts/bench)\n");
  }
  for (Engine e : engines) {
    const std::string name = engine_name(e).toStdString();
    benchmark::RegisterBenchmark(("save_measurement/" + name).c_str(), BM_SaveMeasurement, e)
        ->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark(("bare_two_inserts/" + name).c_str(), BM_BareTwoInserts, e)
        ->Unit(benchmark::kMillisecond)->MinTime(2.0);
    for (int rows : {1000, 1000000}) {
      benchmark::RegisterBenchmark(("today_queries/" + name + "/" + std::to_string(rows)).c_str(),
                                   BM_TodayQueries, e, rows)
          ->Unit(benchmark::kMillisecond)->MinTime(2.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios\n");
  for (Engine e : engines) {
    const std::string n = engine_name(e).toStdString();
    ratio(reporter, ("save_measurement / bare two inserts, " + n).c_str(), "save_measurement/" + n,
          "bare_two_inserts/" + n, 1.3);
    ratio(reporter, ("today queries 1,000,000 rows / 1,000 rows, " + n).c_str(),
          "today_queries/" + n + "/1000000", "today_queries/" + n + "/1000", 2.0);
  }
  g_dbs.clear();
  return 0;
}
