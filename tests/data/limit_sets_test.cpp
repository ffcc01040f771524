// Fixed control limits through the store on each engine: the save's
// judgement and the chart take the set in force at a sample's measuring
// time; a set never changes how earlier points were judged; ending a set;
// a baseline without the samples whose event has a recorded cause.
#include "store/chart_data.h"
#include "store/limit_sets.h"
#include "data_fixture.h"

#include <QDateTime>
#include <QThread>

namespace {

// Times are passed around as text in whole seconds, so a set's start and end are exact to the
// second and no finer.
constexpr char kFmt[] = "yyyy-MM-dd HH:mm:ss";

// Two characteristics with the same specification, 0 to 20, and a sample size of 1. Tests give 101
// a limit set and leave 102 without one where they need a comparison.
class LimitSets : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    add_char(101, QStringLiteral("DT"), QStringLiteral("전력"), 20.0, 0.0, QStringLiteral("Y"), QStringLiteral("N"), 1);
    add_char(102, QStringLiteral("DT"), QStringLiteral("전력 (비교)"), 20.0, 0.0, QStringLiteral("Y"),
             QStringLiteral("N"), 1);
  }

  // Saves one value; at (YYYY-MM-DD HH:MM:SS) the station's time of
  // measurement, empty: the server's clock. Returns the store's verdict.
  SampleVerdict save(int char_id, double value, const QString& at = QString()) {
    // The verdict is read straight after the save, before another one can take its place. If it is
    // missing the test fails but goes on with an empty verdict instead of reading an empty
    // optional.
    store().save_measurement(char_id, QStringLiteral("DT"), QStringLiteral("op01"), {value}, QString(), QString(),
                             std::nullopt, QString(), at);
    const std::optional<SampleVerdict> v = store().last_verdict();
    EXPECT_TRUE(v.has_value());
    return v.value_or(SampleVerdict{});
  }

  // The values as samples measured a minute apart, an hour ago.
  void baseline(int char_id, const std::vector<double>& values) {
    // The start lies an hour back so that the samples are older than any set a test creates
    // afterwards. Six values run from 60 to 55 minutes ago and keep their order, which the moving
    // ranges depend on.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    for (size_t i = 0; i < values.size(); ++i) {
      save(char_id, values[i], start.addSecs(60 * static_cast<int>(i)).toString(QLatin1String(kFmt)));
    }
  }

  CharRecord record(int char_id) { return store().load_char_record(char_id).value(); }

  // Creating a set needs a transaction, and it must be committed here: the store judges over
  // connections of its own and would not see the set otherwise.
  LimitSet create(int char_id, limit_sets::Baseline b) {
    DbConnection c = connection();
    Transaction tx(c);
    LimitSet s = limit_sets::create(c, tables(), record(char_id), b, QStringLiteral("기준 확정"), QStringLiteral("qe01"));
    tx.commit();
    return s;
  }

  spc_stats::Chart chart(int char_id) { return chart_data::load(store(), record(char_id), 25, {1, 2, 3, 5, 6}); }

  static limit_sets::Baseline last(int k) {
    limit_sets::Baseline b;
    b.last = k;
    return b;
  }

  // Waits until the local clock has passed `at` (the servers run on it).
  static void wait_past(const QString& at) {
    const QDateTime t = QDateTime::fromString(at, QLatin1String(kFmt));
    // A clock still at the given second, without a fraction, does not count as past, hence the <=.
    // Afterwards a sample saved with the server's clock falls at or after that time.
    while (QDateTime::currentDateTime() <= t) {
      QThread::msleep(50);
    }
  }
};

// Mean 10.0, moving ranges 0.1, 0.2, 0.1, 0.1, 0.2 with a mean of 0.14. With the usual factor
// 1.128 for individuals, sigma is about 0.124 and the upper limit about 10.37, so even the lowest
// value of kShift, 10.4, lies beyond it.
const std::vector<double> kBaseline = {10.0, 10.1, 9.9, 10.0, 10.1, 9.9};
const std::vector<double> kShift = {10.5, 10.6, 10.4, 10.5, 10.6, 10.4};

TEST_P(LimitSets, AShiftIsFlaggedAgainstTheSetWhereTheMovingWindowAbsorbsIt) {
  baseline(101, kBaseline);
  baseline(102, kBaseline);
  const LimitSet s = create(101, last(6));
  EXPECT_NEAR(s.center, 10.0, 1e-9);
  EXPECT_EQ(s.subgroups, 6);
  EXPECT_EQ(s.chart, spc_stats::ChartType::IMR);
  // Measured from the set's start on (the station's clock, a few seconds on).
  const QDateTime from = QDateTime::fromString(s.effective_from, QLatin1String(kFmt));
  for (size_t i = 0; i < kShift.size(); ++i) {
    const QString at = from.addSecs(static_cast<int>(i)).toString(QLatin1String(kFmt));
    const SampleVerdict fixed = save(101, kShift[i], at);
    // The same value goes to the characteristic without a set, whose limits include the new
    // sample. The first 10.5 raises the mean to 10.07 and the mean range to 1.3 / 6 = 0.217, which
    // moves the upper limit to about 10.65, so the point stays inside.
    const SampleVerdict moving = save(102, kShift[i], at);
    EXPECT_TRUE(fixed.rules.contains(1)) << "beyond the set's UCL, sample " << i;
    EXPECT_FALSE(fixed.event_kind.isEmpty()) << i;
    EXPECT_FALSE(moving.rules.contains(1)) << "inside the window's own limits, sample " << i;
  }
  const spc_stats::Chart c = chart(101);
  ASSERT_EQ(c.points.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    // The six baseline points were measured before the set began and carry none; the six after it
    // carry its id. The first of these was measured in the very second of effective_from, so the
    // start belongs to the set.
    EXPECT_EQ(c.points[i].limit_set, i < 6 ? std::nullopt : std::optional<qint64>(s.set_id)) << i;
  }
  EXPECT_NEAR(*c.points.back().ucl, s.center + 3 * s.sigma_within, 1e-9);
}

TEST_P(LimitSets, ASetMadeLaterChangesNoEarlierJudgement) {
  baseline(101, {10.0, 10.1, 9.9, 10.0, 12.5, 10.1, 9.9, 10.0});
  const spc_stats::Chart before = chart(101);
  const int events = scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().ooc_event));
  const LimitSet s = create(101, last(4));
  // Stored in the second the set was made: judged without it.
  const SampleVerdict now = save(101, 10.0);
  const spc_stats::Chart after = chart(101);
  ASSERT_EQ(after.points.size(), before.points.size() + 1);
  EXPECT_FALSE(after.points.back().limit_set) << "a sample stored before " << s.effective_from.toStdString();
  // The yardstick is the chart computed from the same samples without being given a set. Limits
  // and rules of each point must agree with it, which shows that the set of 12.5's neighbours left
  // the chart alone.
  const spc_stats::Chart window = chart_data::compute(record(101), store().load_recent_samples(101, 25), {1, 2, 3, 5, 6});
  for (size_t i = 0; i < after.points.size(); ++i) {
    EXPECT_FALSE(after.points[i].limit_set) << i;
    EXPECT_EQ(after.points[i].ucl, window.points[i].ucl) << i;
    EXPECT_EQ(after.points[i].rules, window.points[i].rules) << i;
  }
  EXPECT_EQ(now.rules, QList<int>(window.points.back().rules.begin(), window.points.back().rules.end()));
  // The count may grow by the new sample's own event, if it has one. Any further event would mean
  // that making the set had judged stored samples again.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().ooc_event)), events + (now.event_kind.isEmpty() ? 0 : 1));
}

TEST_P(LimitSets, AnEndedSetNoLongerJudges) {
  baseline(101, kBaseline);
  const LimitSet s = create(101, last(6));
  // The next save uses the server's clock and has to fall into the set's time, which begins a
  // little after the set is made.
  wait_past(s.effective_from);
  const SampleVerdict under = save(101, 10.5);
  EXPECT_TRUE(under.rules.contains(1));
  LimitSet ended;
  {
    DbConnection c = connection();
    Transaction tx(c);
    ended = limit_sets::end(c, tables(), 101, QStringLiteral("공정 변경"), QStringLiteral("qe01"));
    tx.commit();
  }
  EXPECT_EQ(ended.set_id, s.set_id);
  // Measured in the very second the set ended and already judged without it: the end does not
  // belong to the set, while the start does.
  const SampleVerdict after = save(101, 10.5, ended.ended_at);
  EXPECT_FALSE(after.rules.contains(1)) << "the window's own limits again";
  const spc_stats::Chart c = chart(101);
  ASSERT_EQ(c.points.size(), 8u);
  EXPECT_EQ(c.points[6].limit_set, s.set_id);
  EXPECT_FALSE(c.points[7].limit_set);
  {
    DbConnection conn = connection();
    const QList<LimitSet> listed = limit_sets::load(conn, tables(), 101);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].ended_at, ended.ended_at);
    EXPECT_EQ(listed[0].end_reason, QStringLiteral("공정 변경"));
    Transaction tx(conn);
    EXPECT_THROW(limit_sets::end(conn, tables(), 101, QStringLiteral("다시"), QStringLiteral("qe01")), SpcError)
        << "nothing left in force";
  }
  // A new set ends the one in force with its own start.
  const LimitSet second = create(101, last(6));
  // Made without ending the second one first. The second must then end exactly where the third
  // begins, so that no time is left without a set or covered by two; the third stays open with an
  // empty ended_at.
  const LimitSet third = create(101, last(6));
  DbConnection conn = connection();
  const QList<LimitSet> listed = limit_sets::load(conn, tables(), 101);
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[1].set_id, second.set_id);
  EXPECT_EQ(listed[1].ended_at, third.effective_from);
  EXPECT_TRUE(listed[2].ended_at.isEmpty());
}

TEST_P(LimitSets, TheBaselineLeavesOutSamplesWhoseEventHasARecordedCause) {
  store().set_actor(QStringLiteral("qe01"));
  store().save_reason_code({QLatin1String(ooc::CAUSE), QStringLiteral("C01"), QStringLiteral("공구 마모"), true, QString()});
  store().save_reason_code({QLatin1String(ooc::ACTION), QStringLiteral("A01"), QStringLiteral("공구 교체"), true, QString()});
  baseline(101, {10.0, 10.2, 10.0, 10.2});
  const SampleVerdict caused = save(101, 25.0);  // beyond USL 20: an event
  ASSERT_NE(caused.event_id, 0);
  store().record_event(caused.event_id, QStringLiteral("C01"), QStringLiteral("A01"), QString());
  // Also beyond the specification, but its event stays without a cause. It is what separates "has
  // an event" from "has a recorded cause" in the checks below.
  const SampleVerdict open = save(101, 21.0);  // an event nobody recorded a cause for
  ASSERT_NE(open.event_id, 0);

  limit_sets::Baseline b = last(6);
  DbConnection c = connection();
  const LimitSet all = limit_sets::compute(c, tables(), record(101), b);
  EXPECT_EQ(all.subgroups, 6);
  EXPECT_EQ(all.excluded, 0);
  // Of the six samples just the 25.0 is left out. The 21.0 stays in, giving a center of 61.4 / 5 =
  // 12.28: an unexplained outlier still counts as part of the process.
  b.exclude_events = true;
  const LimitSet kept = limit_sets::compute(c, tables(), record(101), b);
  EXPECT_EQ(kept.subgroups, 5);
  EXPECT_EQ(kept.excluded, 1);
  EXPECT_NEAR(kept.center, (10.0 + 10.2 + 10.0 + 10.2 + 21.0) / 5, 1e-9);
}

TEST_P(LimitSets, RefusesTooFewSamplesAndKeepsNothing) {
  baseline(101, {10.0});
  DbConnection c = connection();
  // The two ways to have too few: a baseline of 1 is too short in itself, and one of 5 finds a
  // single stored sample. Each attempt gets its own transaction, so a failed one does not affect
  // the next.
  for (const limit_sets::Baseline& b : {last(1), last(5)}) {
    Transaction tx(c);
    EXPECT_THROW(limit_sets::create(c, tables(), record(101), b, QStringLiteral("기준"), QStringLiteral("qe01")),
                 SpcError);
  }
  {
    Transaction tx(c);
    EXPECT_THROW(limit_sets::create(c, tables(), record(101), last(1), QStringLiteral(" "), QStringLiteral("qe01")),
                 SpcError) << "no reason";
  }
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables().limit_set)), 0);
}

SPC_INSTANTIATE_ENGINES(LimitSets);

}  // namespace
