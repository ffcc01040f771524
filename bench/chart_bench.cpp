// The control chart's window (load_recent_samples) on a database of
// 1,000,000 stored samples against one of 1,000, on SQLite and (when the
// test cluster runs, see scripts/bench) PostgreSQL. Both sides call the
// product's own function for the same 25 samples; the calls alternate
// (small, large, large, small, ...) and the medians give the ratio, which
// the (CHAR_ID, MEASURE_DT, GROUP_ID) index keeps near 1 (goal <= 2).
#include "core/data_logic.h"
#include "core/db_manager.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCharacteristics = 10;  // characteristic 1 holds a tenth of all samples
constexpr int kWindow = 25;
constexpr int kPairs = 201;

// `rows` samples, one a minute from 2024-01-01, dealt round the
// characteristics; every raw row with its group row.
void fill(Engine e, int rows) {
  DbConnection c = db_manager::get_connection();
  Transaction tx(c);
  const QString g = db_manager::TBL_GROUP();
  const QString r = db_manager::TBL_RAW();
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

struct Side {
  std::unique_ptr<TempDatabase> db;
  std::vector<double> ms;
};

double once(Side& s) {
  db_manager::init(s.db->app_config(true));
  QElapsedTimer t;
  t.start();
  const QList<StoredSample> got = data_logic::load_recent_samples(1, kWindow);
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  if (got.size() != kWindow) {
    std::fprintf(stderr, "expected %d samples, got %lld\n", kWindow, static_cast<long long>(got.size()));
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(Engine e) {
  const std::string name = engine_name(e).toStdString();
  Side small{TempDatabase::create(e), {}};
  Side large{TempDatabase::create(e), {}};
  for (auto [side, rows] : {std::pair{&small, 1000}, std::pair{&large, 1000000}}) {
    db_manager::init(side->db->app_config(true));
    QElapsedTimer t;
    t.start();
    fill(e, rows);
    std::printf("%s: %d samples stored in %.1f s\n", name.c_str(), rows, t.elapsed() / 1000.0);
  }
  once(small);  // warm both files and plans
  once(large);
  for (int i = 0; i < kPairs; ++i) {
    Side& first = i % 2 == 0 ? small : large;
    Side& second = i % 2 == 0 ? large : small;
    first.ms.push_back(once(first));
    second.ms.push_back(once(second));
  }
  const double a = median(large.ms);
  const double b = median(small.ms);
  std::printf("%s: load_recent_samples(%d), median of %d: 1,000,000 samples %.3f ms, 1,000 samples %.3f ms\n",
              name.c_str(), kWindow, kPairs, a, b);
  std::printf("%-58s %6.2f  (target <= 2.0)\n",
              ("chart window 1,000,000 samples / 1,000 samples, " + name).c_str(), a / b);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  run(Engine::Sqlite);
  if (!qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT")) {
    run(Engine::PostgreSql);
  } else {
    std::printf("SPC_TEST_PG_PORT not set: PostgreSQL skipped (use scripts/bench)\n");
  }
  return 0;
}
