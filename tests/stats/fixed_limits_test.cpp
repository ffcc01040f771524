// Points judged against fixed limits: each against the set in force at its
// measuring time, the window's own limits outside any set.
#include "stats/spc_stats.h"

#include <gtest/gtest.h>

namespace {

using spc_stats::ChartType;
using spc_stats::FixedLimits;
using spc_stats::SampleInput;

// Individuals, one a minute from 08:00.
std::vector<SampleInput> minutes(const std::vector<double>& xs) {
  std::vector<SampleInput> out;
  for (size_t i = 0; i < xs.size(); ++i) {
    SampleInput s;
    s.group_id = static_cast<qint64>(i + 1);
    s.measure_dt = QStringLiteral("2027-01-02 08:%1:00").arg(i, 2, 10, QLatin1Char('0'));
    s.rep_val = xs[i];
    out.push_back(s);
  }
  return out;
}

FixedLimits set(qint64 id, const QString& from, const QString& ended = QString(), ChartType type = ChartType::IMR) {
  FixedLimits f;
  f.set_id = id;
  f.type = type;
  f.center = 10.0;
  f.sigma_within = 0.1;
  f.r_center = 0.1128;
  f.effective_from = from;
  f.ended_at = ended;
  return f;
}

// Twelve points: six at the baseline's level, then a shift of +0.5 (five
// σ of the set). The window's own limits absorb the shift: its σ̂ grows with
// the step and its centre sits between the two levels.
const std::vector<double> kShift = {10.0, 10.1, 9.9, 10.0, 10.1, 9.9, 10.5, 10.6, 10.4, 10.5, 10.6, 10.4};

TEST(FixedLimits, ThePointsOfASetAreJudgedAgainstItAndTheOthersAgainstTheWindow) {
  struct Case {
    const char* name;
    std::vector<FixedLimits> sets;
    std::vector<std::optional<qint64>> judged_by;  // per point
  };
  const std::optional<qint64> w;  // the window's limits
  const std::vector<Case> cases = {
      {"no set", {}, std::vector<std::optional<qint64>>(12, w)},
      {"from the shift on", {set(7, QStringLiteral("2027-01-02 08:06:00"))}, {w, w, w, w, w, w, 7, 7, 7, 7, 7, 7}},
      {"ended after three points", {set(7, QStringLiteral("2027-01-02 08:06:00"), QStringLiteral("2027-01-02 08:09:00"))},
       {w, w, w, w, w, w, 7, 7, 7, w, w, w}},
      {"a later set takes over", {set(7, QStringLiteral("2027-01-02 08:06:00")), set(8, QStringLiteral("2027-01-02 08:10:00"))},
       {w, w, w, w, w, w, 7, 7, 7, 7, 8, 8}},
      {"a set of another chart type", {set(7, QStringLiteral("2027-01-02 08:00:00"), QString(), ChartType::XbarR)},
       std::vector<std::optional<qint64>>(12, w)},
  };
  const auto window = spc_stats::compute(ChartType::IMR, minutes(kShift), std::nullopt, std::nullopt, {1, 2, 5, 6});
  for (const Case& c : cases) {
    const auto chart = spc_stats::compute(ChartType::IMR, minutes(kShift), std::nullopt, std::nullopt, {1, 2, 5, 6}, c.sets);
    ASSERT_EQ(chart.points.size(), 12u) << c.name;
    for (size_t i = 0; i < 12; ++i) {
      const auto& p = chart.points[i];
      EXPECT_EQ(p.limit_set, c.judged_by[i]) << c.name << " point " << i;
      if (p.limit_set) {
        EXPECT_DOUBLE_EQ(*p.cl, 10.0) << c.name << " point " << i;
        EXPECT_NEAR(*p.ucl, 10.3, 1e-12) << c.name;
        EXPECT_NEAR(*p.lcl, 9.7, 1e-12) << c.name;
        EXPECT_NEAR(*p.r_cl, 0.1128, 1e-12) << c.name;
        EXPECT_NEAR(*p.r_ucl, 3.267 * 0.1128, 1e-12) << c.name;
      } else {
        EXPECT_DOUBLE_EQ(*p.cl, *window.center) << c.name << " point " << i;
        EXPECT_DOUBLE_EQ(*p.ucl, *window.points[i].ucl) << c.name << " point " << i;
      }
    }
    // The window's figures stay the window's whatever the sets.
    EXPECT_DOUBLE_EQ(*chart.center, *window.center) << c.name;
    EXPECT_DOUBLE_EQ(*chart.sigma_within, *window.sigma_within) << c.name;
  }
}

// The window's UCL rises to 10.73 with the step: no shifted point lies
// beyond it, while each lies beyond the set's 10.3.
TEST(FixedLimits, AShiftTheWindowAbsorbsIsFlaggedAgainstTheSet) {
  const std::set<int> rules = {1};
  const auto moving = spc_stats::compute(ChartType::IMR, minutes(kShift), std::nullopt, std::nullopt, rules);
  const auto fixed = spc_stats::compute(ChartType::IMR, minutes(kShift), std::nullopt, std::nullopt, rules,
                                        {set(7, QStringLiteral("2027-01-02 08:06:00"))});
  for (size_t i = 6; i < 12; ++i) {
    EXPECT_TRUE(moving.points[i].rules.empty()) << "the window's limits absorb point " << i;
    EXPECT_EQ(fixed.points[i].rules, std::vector<int>{1}) << "beyond the set's UCL 10.3, point " << i;
  }
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(fixed.points[i].rules, moving.points[i].rules) << "before the set, point " << i;
  }
}

// Side and zone are taken against each point's own centre: nine points
// alternating 10.05 and 10.8 lie on both sides of the window's centre
// (10.38) but all above the set's 10.0.
TEST(FixedLimits, SideAndZoneAreTakenAgainstThePointsOwnCentre) {
  const std::vector<SampleInput> in = minutes({10.05, 10.8, 10.05, 10.8, 10.05, 10.8, 10.05, 10.8, 10.05});
  const auto moving = spc_stats::compute(ChartType::IMR, in, std::nullopt, std::nullopt, {2});
  const auto fixed = spc_stats::compute(ChartType::IMR, in, std::nullopt, std::nullopt, {2},
                                        {set(3, QStringLiteral("2027-01-02 08:00:00"))});
  EXPECT_TRUE(moving.points.back().rules.empty());
  EXPECT_EQ(fixed.points.back().rules, std::vector<int>{2}) << "nine points above the set's centre";
  EXPECT_TRUE(fixed.points[7].rules.empty()) << "only eight so far";
}

}  // namespace
