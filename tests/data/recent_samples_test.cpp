// The newest samples of a characteristic over all days (the control chart's
// window) and the characteristic by id, on the direct route of each engine.
#include "store/chart_data.h"
#include "store/data_logic.h"
#include "store/route.h"
#include "data_fixture.h"

#include <QDateTime>

#include <algorithm>

namespace {

using namespace data_logic;

// Checks how the newest samples of one characteristic are chosen and ordered, and that an index
// can deliver them without sorting. Samples are saved through the store and then moved to fixed
// times by direct updates, so the expected order does not depend on when the test runs. Results
// are compared by group id, the key both tables share. The remaining tests cover the permitted
// limits and the lookup of a single characteristic.
class RecentSamples : public DataTest {
 protected:
  // Saves a sample through the service, then moves it to the given time
  // (both rows, as a save writes them). Returns its group id.
  qint64 sample_at(int char_id, const QString& dt, const QVariantList& values) {
    store().save_measurement(char_id, QStringLiteral("DT"), QStringLiteral("op01"), values);
    // The highest id belongs to the sample just saved, as nothing else writes to these tables
    // between the two statements.
    const qint64 id = scalar(QStringLiteral("SELECT MAX(GROUP_ID) FROM %1").arg(tables().raw));
    const QDateTime when = QDateTime::fromString(dt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // SQLite gets the time as text with milliseconds, such as 2026-03-01 08:00:00.000. Text times
    // sort correctly only while they all share one shape. PostgreSQL gets a real date-time value.
    const QVariant stamp = GetParam() == Engine::Sqlite
                               ? QVariant(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                               : QVariant(when);
    DbConnection c = connection();
    for (const QString& table : {tables().raw, tables().group}) {
      // The day is the first ten characters of the same text, 2026-03-01 for example, so time and
      // day cannot disagree.
      c.exec(QStringLiteral("UPDATE %1 SET MEASURE_DT = ?, MEASURE_DATE = ? WHERE GROUP_ID = ?").arg(table),
             {stamp, dt.left(10), id});
    }
    return id;
  }

  static QList<qint64> ids(const QList<StoredSample>& s) {
    QList<qint64> out;
    for (const StoredSample& x : s) {
      out << x.group_id;
    }
    return out;
  }
};

TEST_P(RecentSamples, NewestOfAllDaysOldestFirstTiesByGroupId) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"));
  add_char(102, QStringLiteral("DT"), QStringLiteral("다른 특성"));
  const qint64 a = sample_at(101, QStringLiteral("2026-03-01 08:00:00"), {1.0});
  // The third entry is an empty string, which keeps its position: the later values stay in their
  // own columns instead of moving up by one.
  const qint64 b = sample_at(101, QStringLiteral("2026-03-03 09:00:00"),
                             {1.0, 2.0, QString(), 4.0, 5.0, 6.0, 7.0});
  const qint64 c = sample_at(101, QStringLiteral("2026-03-02 10:00:00"), {3.0});
  const qint64 d = sample_at(101, QStringLiteral("2026-03-03 09:00:00"), {4.0});  // same time as b
  const qint64 e = sample_at(101, QStringLiteral("2026-03-03 12:00:00"), {5.0});
  // Newer than every sample of 101, so it would take the last place in each window below if the
  // query did not filter by characteristic.
  sample_at(102, QStringLiteral("2026-03-03 13:00:00"), {9.0});

  // The limit cuts from the newest end and the rest is turned to run oldest first. By time the
  // order is a, c, b and d together, e; three samples leave b, d, e, with b before d because its
  // id is lower.
  const QList<StoredSample> three = store().load_recent_samples(101, 3);
  EXPECT_EQ(ids(three), (QList<qint64>{b, d, e}));
  EXPECT_EQ(ids(store().load_recent_samples(101, 10)), (QList<qint64>{a, c, b, d, e}));
  EXPECT_EQ(ids(store().load_recent_samples(101, 1)), QList<qint64>{e});
  // An id without samples gives an empty list, not an error.
  EXPECT_TRUE(store().load_recent_samples(103, 5).isEmpty());

  const StoredSample& s = three[0];
  EXPECT_EQ(s.measure_dt, QStringLiteral("2026-03-03 09:00:00"));
  EXPECT_EQ(s.vals[0], 1.0);
  EXPECT_FALSE(s.vals[2].has_value()) << "an empty entry is stored as NULL";
  EXPECT_EQ(s.vals[6], 7.0);
  EXPECT_FALSE(s.vals[7].has_value());
  // The empty entry is left out, then the lowest and highest value are dropped: (2 + 4 + 5 + 6) /
  // 4 = 17 / 4 = 4.25.
  EXPECT_EQ(s.rep_val, 4.25) << "trimmed mean of 1, 2, 4, 5, 6, 7";
}

TEST_P(RecentSamples, LimitOutsideItsRangeIsRefused) {
  // Covers both sides of the range: zero, a negative number and one past the maximum. The maximum
  // itself must still be accepted, as the last line of the test checks.
  for (int limit : {0, -1, MAX_RECENT_SAMPLES + 1}) {
    EXPECT_THROW(store().load_recent_samples(101, limit), SpcError) << limit;
  }
  EXPECT_NO_THROW(store().load_recent_samples(101, MAX_RECENT_SAMPLES));
}

TEST_P(RecentSamples, TheCharacteristicIndexServesTheWindow) {
  DbConnection c = connection();
  if (GetParam() == Engine::Sqlite) {
    // The plan of the window query: a walk down the index, no sort.
    QSqlQuery q = c.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT GROUP_ID, MEASURE_DT, REP_VAL FROM %1 "
                                        "WHERE CHAR_ID = ? ORDER BY MEASURE_DT DESC, GROUP_ID DESC LIMIT 25")
                             .arg(tables().raw),
                         {101});
    QString plan;
    while (q.next()) {
      // The fourth column of EXPLAIN QUERY PLAN holds the readable step. A sort would appear there
      // as a temporary B-tree, hence the two text checks that follow.
      plan += q.value(3).toString() + QLatin1Char('\n');
    }
    EXPECT_TRUE(plan.contains(QStringLiteral("IX_MEASURE_RAW_TEST_CHAR_DT"))) << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
  } else {
    // Both the plain and the test table need the index, with exactly these columns in this order:
    // the characteristic narrows the rows, then time and group id supply the sequence. The schema
    // is lowered because PostgreSQL folds unquoted names to lower case.
    for (const char* name : {"ix_measure_raw_char_dt", "ix_measure_raw_test_char_dt"}) {
      // The definition is read only for this schema's index (OFFSET 0 keeps
      // the filter first): reading every schema's would race with the
      // schemas other tests drop meanwhile.
      EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT c.oid FROM pg_class c JOIN pg_namespace n "
                                      "ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = ? "
                                      "OFFSET 0) i WHERE pg_get_indexdef(i.oid) LIKE "
                                      "'%(char_id, measure_dt, group_id)%'"),
                       {db_->db().schema.toLower(), QString::fromLatin1(name)}),
                1)
          << name;
    }
  }
}

TEST_P(RecentSamples, CharacteristicById) {
  // An upper limit of 5.0 with no lower one checks that a missing limit comes back as absent, not
  // as zero. The sample size of 1 is likewise not among the values given here.
  add_char(11, QStringLiteral("DT"), QStringLiteral("공정 A"), 5.0, std::nullopt, QStringLiteral("Y"),
           QStringLiteral("Y"), QVariant(), QVariant());
  add_char(12, QStringLiteral("AIO"), QStringLiteral("꺼진 특성"), 5.0, 1.0, QStringLiteral("N"));

  const auto c = store().load_char_record(11);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->char_name, QStringLiteral("공정 A"));
  EXPECT_EQ(c->sample_size, 1) << "the master's defaults apply";
  EXPECT_TRUE(c->use_weight_ref);
  EXPECT_EQ(c->usl, 5.0);
  EXPECT_FALSE(c->lsl.has_value());
  // Inactive and unknown ids both come back as an empty optional, so a caller cannot tell them
  // apart and needs no exception handling for either.
  EXPECT_FALSE(store().load_char_record(12).has_value()) << "inactive";
  EXPECT_FALSE(store().load_char_record(13).has_value()) << "unknown";
}

// A save is judged on as long a window as the chart setting asks for, with
// every value as stored: 274 samples far apart, then 25 close together. A
// new sample 0.5 above them is within the limits of the whole window and
// would be beyond those of its newest 26 samples.
TEST_P(RecentSamples, ASaveIsJudgedOnTheWholeWindowTheSettingAsksFor) {
  add_char(101, QStringLiteral("DT"), QStringLiteral("토크"), 100.0, -100.0, QStringLiteral("Y"), QStringLiteral("N"),
           1);
  AppConfig cfg = db_->app_config(true);
  cfg.chart_subgroups = 300;
  const std::unique_ptr<DataStore> kept = route::worker_store(cfg, false)();
  for (int i = 0; i < 299; ++i) {
    const double third = (i % 7) / 3.0;  // no short binary fraction
    const double value = i < 274 ? (i % 2 == 0 ? 12.0 + third : 8.0 - third) : (i % 2 == 0 ? 10.01 : 9.99);
    kept->save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {value});
  }
  kept->save_measurement(101, QStringLiteral("DT"), QStringLiteral("op01"), {10.5});
  const std::optional<SampleVerdict> v = kept->last_verdict();
  ASSERT_TRUE(v.has_value());
  const CharRecord c = store().load_char_record(101).value();
  const spc_stats::Chart whole = chart_data::load(store(), c, 300, cfg.chart_tests);
  ASSERT_EQ(whole.points.size(), 300u);
  EXPECT_EQ(whole.points.back().group_id, v->group_id);
  EXPECT_EQ(v->rules, QList<int>(whole.points.back().rules.begin(), whole.points.back().rules.end()));
  EXPECT_FALSE(v->rules.contains(1)) << "within the whole window's limits";
  const spc_stats::Chart newest = chart_data::load(store(), c, 26, cfg.chart_tests);
  const std::vector<int>& short_rules = newest.points.back().rules;
  EXPECT_NE(std::find(short_rules.begin(), short_rules.end(), 1), short_rules.end())
      << "the newest 26 alone would flag it: the test tells the windows apart";
}

SPC_INSTANTIATE_ENGINES(RecentSamples);

}  // namespace
