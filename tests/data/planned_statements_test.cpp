// Statements run again and again on one connection (a save's): the same
// answers as exec on every engine; on PostgreSQL prepared on the server
// from the second run on, and prepared again when the server lost them.
#include "data_fixture.h"
#include "store/data_logic.h"
#include "store/route.h"

#include <QSqlQuery>
#include <QThread>

#include <memory>

namespace {

class PlannedStatements : public DataTest {
 protected:
  // The master rows of group through exec_planned, by CHAR_ID.
  QList<int> ids(DbConnection& c, const QString& group, double usl_above) {
    QSqlQuery q = c.exec_planned(QStringLiteral("SELECT CHAR_ID FROM %1 WHERE PRD_GRP_1 = ? AND USL > ? "
                                                "AND CHAR_NAME <> '?' ORDER BY CHAR_ID")
                                     .arg(tables().master),
                                 {group, usl_above});
    QList<int> out;
    while (q.next()) {
      out.append(q.value(0).toInt());
    }
    return out;
  }
  int prepared(DbConnection& c) {
    if (c.engine() != Engine::PostgreSql) {
      return 0;
    }
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'spc_%'"));
    return q.next() ? q.value(0).toInt() : -1;
  }
};

TEST_P(PlannedStatements, AnswerAsExecAndArePreparedFromTheSecondRun) {
  add_char(1, QStringLiteral("DT"), QStringLiteral("a"), 10.0);
  add_char(2, QStringLiteral("DT"), QStringLiteral("b"), 20.0);
  add_char(3, QStringLiteral("AIO"), QStringLiteral("c"), 20.0);
  const bool pg = GetParam() == Engine::PostgreSql;
  DbConnection c = connection();
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 5.0), (QList<int>{1, 2}));
  EXPECT_EQ(prepared(c), 0) << "one run is not prepared";
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 15.0), (QList<int>{2}));
  EXPECT_EQ(prepared(c), pg ? 1 : 0);
  EXPECT_EQ(ids(c, QStringLiteral("AIO"), 5.0), (QList<int>{3}));
  EXPECT_EQ(prepared(c), pg ? 1 : 0) << "the same statement, prepared once";
  if (pg) {
    c.exec(QStringLiteral("DEALLOCATE ALL"));
  }
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 5.0), (QList<int>{1, 2})) << "prepared again when the server lost it";
  EXPECT_EQ(prepared(c), pg ? 1 : 0);
  // A failing statement fails as exec does, with the server's reason.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(c.exec_planned(QStringLiteral("SELECT NO_SUCH_COLUMN FROM %1 WHERE CHAR_ID = ?").arg(tables().master),
                                {1}),
                 DbError);
  }
}

// A save on a kept connection whose statements were planned on statistics
// that lag behind the tables (a new database in its first busy minutes,
// before the server's next ANALYZE): its work grows with the day's samples,
// not with their square. The lot number's check that the number is free
// used to join every sample of the day with every sample of the
// characteristic that day before it looked at the number (a second per save
// at 3,000 samples). The sessions plan every prepared statement once for all
// runs; what the save's session read through the indexes is read off the
// server's statistics once that session ended.
TEST_P(PlannedStatements, ASavesKeptPlanOnLaggingStatisticsDoesNotJoinTheDayWithItself) {
  if (GetParam() != Engine::PostgreSql) {
    GTEST_SKIP() << "statements are prepared on PostgreSQL only";
  }
  constexpr int kDay = 3000;
  constexpr int kSaves = 8;
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 100.0, 0.0, QStringLiteral("Y"), QStringLiteral("N"), 1);
  const QString day = data_logic::today();
  const QString prefix = data_logic::lot_prefix(QStringLiteral("DT"), day);
  {
    DbConnection c = connection();
    // The statistics of the empty tables, then a day of samples.
    c.exec(QStringLiteral("ANALYZE %1").arg(tables().group));
    c.exec(QStringLiteral("ANALYZE %1").arg(tables().raw));
    c.exec(QStringLiteral("INSERT INTO %1 (MEASURE_DATE, MEASURE_DT, LOT_NO, WORKER_ID, PRD_GRP_1) "
                          "SELECT ?, LOCALTIMESTAMP, ? || CASE WHEN i < 10 THEN '0' ELSE '' END || i, 'w', 'DT' "
                          "FROM generate_series(1, %2) AS i")
               .arg(tables().group)
               .arg(kDay),
           {day, prefix});
    c.exec(QStringLiteral("INSERT INTO %1 (GROUP_ID, CHAR_ID, MEASURE_DATE, MEASURE_DT, VAL_1, REP_VAL) "
                          "SELECT GROUP_ID, 101, MEASURE_DATE, MEASURE_DT, 50, 50 FROM %2")
               .arg(tables().raw, tables().group));
    c.exec(QStringLiteral("INSERT INTO %1 (PRD_GRP_1, CHAR_ID, MEASURE_DATE, LAST_NO) VALUES ('DT', 101, ?, ?)")
               .arg(tables().lot_counter),
           {day, kDay});
  }
  const QByteArray options = qgetenv("PGOPTIONS");
  qputenv("PGOPTIONS", "-c plan_cache_mode=force_generic_plan");
  QStringList lots;
  {
    const std::unique_ptr<DataStore> kept = route::worker_store(db_->app_config(true), false)();
    for (int i = 0; i < kSaves; ++i) {
      lots << kept->save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {50.0}).second;
    }
  }
  if (options.isNull()) {
    qunsetenv("PGOPTIONS");
  } else {
    qputenv("PGOPTIONS", options);
  }
  EXPECT_EQ(lots.first(), prefix + QString::number(kDay + 1));
  EXPECT_EQ(lots.last(), prefix + QString::number(kDay + kSaves));
  const QString schema = db_->db().schema.toLower();
  const QStringList samples{tables().group.section(QLatin1Char('.'), -1).toLower(),
                            tables().raw.section(QLatin1Char('.'), -1).toLower()};
  // Every session's counts reach the statistics when it ends.
  const auto inserted = [&] {
    return scalar(QStringLiteral("SELECT COALESCE(SUM(n_tup_ins), 0) FROM pg_stat_user_tables "
                                 "WHERE schemaname = ? AND relname IN (?, ?)"),
                  {schema, samples[0], samples[1]});
  };
  for (int i = 0; i < 100 && inserted() < 2 * (kDay + kSaves); ++i) {
    QThread::msleep(100);
  }
  ASSERT_GE(inserted(), 2 * (kDay + kSaves));
  const int read = scalar(QStringLiteral("SELECT COALESCE(SUM(idx_tup_read), 0) FROM pg_stat_user_indexes "
                                         "WHERE schemaname = ? AND relname IN (?, ?)"),
                          {schema, samples[0], samples[1]});
  EXPECT_LT(read, 4 * kDay * kSaves) << "index entries read by the saves (and the day's own inserts)";
}

SPC_INSTANTIATE_ENGINES(PlannedStatements);

}  // namespace
