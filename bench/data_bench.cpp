// The saving service and today's queries against the bare database work,
// on SQLite and (when the test cluster runs, see scripts/bench) PostgreSQL.
// Each pair runs interleaved in this process (pair_bench.h); the data under
// test stays the same size through the run; both sides call the product's
// own functions. Prints table rows for scripts/bench.
#include "pair_bench.h"

#include "store/data_logic.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/route.h"
#include "store/sql_dialect.h"
#include "store/sql_store.h"
#include "support/temp_database.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Keeps a result alive so that the call producing it is not optimised away.
volatile qsizetype g_sink = 0;
void benchmark_sink(qsizetype v) { g_sink = g_sink + v; }

// A fresh database and the SQL store on it (test tables, a new connection
// per operation, as the client's direct route works).
struct Database {
  std::unique_ptr<TempDatabase> temp;
  std::unique_ptr<SqlStore> sql;

  DataStore& store() const { return *sql; }
  const db_manager::TableSet& tables() const { return sql->tables(); }
  DbConnection connection() const { return DbConnection::open(temp->db(), 5); }
};

Database make_database(Engine e) {
  Database d;
  d.temp = TempDatabase::create(e);
  d.sql = route::direct_store(d.temp->app_config(true));
  return d;
}

void add_char(const Database& db, int char_id) {
  DbConnection c = db.connection();
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                        "USL, LSL, IS_ACTIVE) VALUES (?, 'DT', 'PROCESS', 'x', 5, 10, 0, 'Y')")
             .arg(db.tables().master),
         {char_id});
}

// Fills the tables with `rows` samples spread over 400 days and 50
// characteristics (so characteristic 1 has a long history), plus 20 of
// today for characteristic 1.
void fill(Engine e, const Database& db, int rows) {
  DbConnection c = db.connection();
  Transaction tx(c);
  const QString g = db.tables().group;
  const QString r = db.tables().raw;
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
    db.store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), {1.0, 2.0});
  }
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral("ANALYZE %1").arg(g));
    c.exec(QStringLiteral("ANALYZE %1").arg(r));
  } else {
    c.exec(QStringLiteral("ANALYZE"));
  }
}

const QVariantList kValues{10.0, 10.2, 9.8, 10.4, 10.1};

qint64 last_group_id(const Database& db) {
  DbConnection c = db.connection();
  QSqlQuery q = c.exec(QStringLiteral("SELECT MAX(GROUP_ID) FROM %1").arg(db.tables().group));
  return q.next() ? q.value(0).toLongLong() : 0;
}

// Removes the samples stored after `last` (untimed), so that today's rows
// stay as many as at the start; on PostgreSQL the dead rows are vacuumed
// now and then so that they do not pile up in the indexes.
void remove_after(Engine e, const Database& db, qint64 last) {
  static int removals = 0;
  DbConnection c = db.connection();
  c.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID > ?").arg(db.tables().raw), {last});
  c.exec(QStringLiteral("DELETE FROM %1 WHERE GROUP_ID > ?").arg(db.tables().group), {last});
  if (e == Engine::PostgreSql && ++removals % 50 == 0) {
    c.exec(QStringLiteral("VACUUM %1").arg(db.tables().raw));
    c.exec(QStringLiteral("VACUUM %1").arg(db.tables().group));
  }
}

// The same two inserts in one transaction on connection c, nothing else:
// what the database itself needs to store a sample.
void bare_two_inserts_on(DbConnection& c, const db_manager::TableSet& tables) {
  Transaction tx(c);
  qint64 id = 0;
  {
    QSqlQuery q = c.exec(c.dialect().insert_returning_identity(
                             QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, "
                                            "WORKER_ID, MEMO, PRD_GRP_1, PROD) VALUES (?, %2, ?, ?, ?, ?, ?)")
                                 .arg(tables.group, c.dialect().measure_now()),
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
             .arg(tables.raw, c.dialect().measure_now()),
         p);
  tx.commit();
}

// The two inserts on a new connection, as a save opened one before the
// store client kept its connection.
void bare_two_inserts(const Database& db) {
  DbConnection c = db.connection();
  bare_two_inserts_on(c, db.tables());
}

// Today's history and the lot-number count, as one operator save needs them.
void today_queries(const Database& db) {
  benchmark_sink(db.store().load_today_records(1).size());
  DbConnection c = db.connection();
  benchmark_sink(
      data_logic::next_lot_number(c, db.tables(), 1, QStringLiteral("DT"), data_logic::today()).size());
}

void save_row(Engine e) {
  const std::string name = engine_name(e).toStdString();
  const Database db = make_database(e);
  add_char(db, 1);
  for (int i = 0; i < 20; ++i) {
    db.store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues);
  }
  const qint64 last = last_group_id(db);
  const pair_bench::Result r = pair_bench::run(
      {[&] { db.store().save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues); },
       [&] { remove_after(e, db, last); }},
      {[&] { bare_two_inserts(db); }, [&] { remove_after(e, db, last); }});
  pair_bench::print_pair("save/" + name, "save_measurement / bare two-insert transaction, " + name, r,
                         "<= 1.3");
}

// A save as the client's store worker runs it on the direct route (one kept
// connection) against the bare two inserts on a connection kept as well.
void kept_save_row(Engine e) {
  const std::string name = engine_name(e).toStdString();
  const Database db = make_database(e);
  add_char(db, 1);
  const std::unique_ptr<DataStore> kept = route::worker_store(db.temp->app_config(true), false)();
  DbConnection bare = db.connection();
  for (int i = 0; i < 20; ++i) {
    kept->save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues);
  }
  const qint64 last = last_group_id(db);
  const pair_bench::Result r = pair_bench::run(
      {[&] { kept->save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues); },
       [&] { remove_after(e, db, last); }},
      {[&] { bare_two_inserts_on(bare, db.tables()); }, [&] { remove_after(e, db, last); }});
  pair_bench::print_pair("save_kept/" + name,
                         "save_measurement on the worker's kept connection / bare two-insert "
                         "transaction on a kept connection, " + name,
                         r, "<= 1.3");
}

// Stores `rows` samples of today for characteristic 1 (lots drawn by
// another station that counts: DT-<day>-01 ...).
void fill_today(Engine e, const Database& db, int rows) {
  DbConnection c = db.connection();
  Transaction tx(c);
  const QString g = db.tables().group;
  const QString r = db.tables().raw;
  const QString day = data_logic::today();
  const QString lot = QStringLiteral("DT-%1-").arg(QString(day).remove(QLatin1Char('-')));
  if (e == Engine::PostgreSql) {
    c.exec(QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "SELECT ?, clock_timestamp(), ? || lpad(i::text, 2, '0'), 'w', 'DT' "
                          "FROM generate_series(1, %2) AS i")
               .arg(g)
               .arg(rows),
           {day, lot});
  } else {
    c.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                          "INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "SELECT ?, strftime('%Y-%m-%d %H:%M:%f', 'now'), "
                          "? || CASE WHEN i < 10 THEN '0' ELSE '' END || i, 'w', 'DT' FROM n")
               .arg(g)
               .arg(rows),
           {day, lot});
  }
  c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, REP_VAL) "
                        "SELECT GROUP_ID, 1, MEASURE_DATE, MEASURE_DT, 1, 1 FROM %2")
             .arg(r, g));
  tx.commit();
  c.exec(QStringLiteral("ANALYZE"));
}

// A save with a drawn lot number on a day of 30,000 samples against one of
// 100: drawing the number must not read the day.
void lot_row(Engine e) {
  const std::string name = engine_name(e).toStdString();
  struct Side {
    Database db;
    std::unique_ptr<DataStore> kept;
    qint64 last = 0;
  };
  const auto side = [&](int rows) {
    Side s{make_database(e), {}, 0};
    add_char(s.db, 1);
    fill_today(e, s.db, rows);
    s.kept = route::worker_store(s.db.temp->app_config(true), false)();
    // The day's first draw reads the day once; the rounds measure the rest.
    s.kept->save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues);
    s.last = last_group_id(s.db);
    return s;
  };
  const Side big = side(30000);
  const Side small = side(100);
  const auto save = [](const Side& s) {
    s.kept->save_measurement(1, QStringLiteral("DT"), QStringLiteral("w"), kValues);
  };
  const pair_bench::Result r = pair_bench::run({[&] { save(big); }, [&] { remove_after(e, big.db, big.last); }},
                                               {[&] { save(small); }, [&] { remove_after(e, small.db, small.last); }});
  pair_bench::print_pair("lot/" + name, "save with a drawn lot number, 30,000 / 100 samples that day, " + name, r,
                         "<= 1.5");
}

void today_row(Engine e) {
  const std::string name = engine_name(e).toStdString();
  const Database big = make_database(e);
  add_char(big, 1);
  fill(e, big, 1000000);
  const Database small = make_database(e);
  add_char(small, 1);
  fill(e, small, 1000);
  // Each side reads its own database through a store of its own.
  const pair_bench::Result r =
      pair_bench::run({[&] { today_queries(big); }, {}}, {[&] { today_queries(small); }, {}});
  pair_bench::print_pair("today/" + name,
                         "today's history + lot draw, 1,000,000 / 1,000 samples, " + name, r, "<= 2");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<Engine> engines{Engine::Sqlite};
  if (!qEnvironmentVariableIsEmpty("SPC_TEST_PG_PORT")) {
    engines.push_back(Engine::PostgreSql);
  } else {
    std::fprintf(stderr, "SPC_TEST_PG_PORT not set: PostgreSQL skipped (use scripts/bench)\n");
  }
  for (Engine e : engines) {
    save_row(e);
    kept_save_row(e);
  }
  for (Engine e : engines) {
    lot_row(e);
    today_row(e);
  }
  return 0;
}
