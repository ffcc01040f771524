// Control chart, run tests and capability: a published example and
// hand-made patterns with their answers worked out on paper.
#include "stats/spc_stats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using spc_stats::ChartType;
using spc_stats::SampleInput;

// Fills only the raw values, as an XbarR chart needs them, and leaves rep_val alone. Ids count
// from 1 in row order, so a failure message naming sample 3 means the third row.
std::vector<SampleInput> subgroups(const std::vector<std::vector<double>>& rows) {
  std::vector<SampleInput> out;
  qint64 id = 1;
  for (const auto& r : rows) {
    SampleInput s;
    s.group_id = id++;
    s.values = r;
    out.push_back(s);
  }
  return out;
}

// The counterpart for IMR charts: one rep_val per sample and no raw values. Order matters, because
// moving ranges are taken between neighbours.
std::vector<SampleInput> individuals(const std::vector<double>& xs) {
  std::vector<SampleInput> out;
  qint64 id = 1;
  for (double x : xs) {
    SampleInput s;
    s.group_id = id++;
    s.rep_val = x;
    out.push_back(s);
  }
  return out;
}

// Montgomery, "Introduction to Statistical Quality Control" (6th to 8th
// ed.), Example 6.1: flow width of a hard-bake process, Table 6.1, 25
// samples of five wafers. The book finds x̿ = 1.5056, R̄ = 0.32521,
// X̄ chart limits 1.6932 and 1.3180, R chart UCL 0.68749 (LCL 0),
// σ̂ = R̄/d2 = 0.1398 and, with the specifications 1.5 ± 0.5 microns,
// Cp = (2.00 - 1.00) / (6 · 0.1398) = 1.192. The book's ΣR is 8.1302; the
// table as reprinted sums to 8.1292, so R̄ and what follows from it are
// compared to four decimals.
const std::vector<std::vector<double>> kFlowWidth = {
    {1.3235, 1.4128, 1.6744, 1.4573, 1.6914}, {1.4314, 1.3592, 1.6075, 1.4666, 1.6109},
    {1.4284, 1.4871, 1.4932, 1.4324, 1.5674}, {1.5028, 1.6352, 1.3841, 1.2831, 1.5507},
    {1.5604, 1.2735, 1.5265, 1.4363, 1.6441}, {1.5955, 1.5451, 1.3574, 1.3281, 1.4198},
    {1.6274, 1.5064, 1.8366, 1.4177, 1.5144}, {1.4190, 1.4303, 1.6637, 1.6067, 1.5519},
    {1.3884, 1.7277, 1.5355, 1.5176, 1.3688}, {1.4039, 1.6697, 1.5089, 1.4627, 1.5220},
    {1.4158, 1.7667, 1.4278, 1.5928, 1.4181}, {1.5821, 1.3355, 1.5777, 1.3908, 1.7559},
    {1.2856, 1.4106, 1.4447, 1.6398, 1.1928}, {1.4951, 1.4036, 1.5893, 1.6458, 1.4969},
    {1.3589, 1.2863, 1.5996, 1.2497, 1.5471}, {1.5747, 1.5301, 1.5171, 1.1839, 1.8662},
    {1.3680, 1.7269, 1.3957, 1.5014, 1.4449}, {1.4163, 1.3864, 1.3057, 1.6210, 1.5573},
    {1.5796, 1.4185, 1.6541, 1.5116, 1.7247}, {1.7106, 1.4412, 1.2361, 1.3820, 1.7601},
    {1.4371, 1.5051, 1.3485, 1.5670, 1.4880}, {1.4738, 1.5936, 1.6583, 1.4973, 1.4720},
    {1.5917, 1.4333, 1.5551, 1.5295, 1.6866}, {1.6399, 1.5243, 1.5705, 1.5563, 1.5530},
    {1.5797, 1.3663, 1.6240, 1.3732, 1.6877}};

TEST(SpcStats, MontgomeryFlowWidthExample) {
  const spc_stats::Chart c =
      spc_stats::compute(ChartType::XbarR, subgroups(kFlowWidth), 2.00, 1.00);
  // Later checks index into points, so a wrong count has to end the test here.
  ASSERT_EQ(c.points.size(), 25u);
  EXPECT_NEAR(*c.center, 1.5056, 0.00005);
  EXPECT_NEAR(*c.r_center, 0.32521, 0.0001);
  EXPECT_NEAR(*c.sigma_within, 0.1398, 0.0001);
  // All samples have five values, so one pair of limits fits them all: 1.5056 ± 3 · 0.1398 / √5 is
  // 1.5056 ± 0.1876. The lower R limit is 0 because for n = 5 three sigma of the range exceeds its
  // mean, and the limit is cut off at zero.
  for (const auto& p : c.points) {
    EXPECT_EQ(p.n, 5);
    EXPECT_NEAR(*p.ucl, 1.6932, 0.0002);
    EXPECT_NEAR(*p.lcl, 1.3180, 0.0002);
    EXPECT_NEAR(*p.r_ucl, 0.68749, 0.0002);
    EXPECT_DOUBLE_EQ(*p.r_lcl, 0.0);
  }
  EXPECT_NEAR(c.points[0].x, 1.51188, 0.000005);  // (1.3235 + … + 1.6914) / 5
  // Largest minus smallest of the first row: 1.6914 - 1.3235.
  EXPECT_NEAR(*c.points[0].r, 0.3679, 1e-9);
  EXPECT_NEAR(*c.capability.cp, 1.192, 0.002);
  // The book's phase-one data show no point beyond the limits and no run.
  for (const auto& p : c.points) {
    EXPECT_TRUE(p.rules.empty()) << "sample " << p.group_id;
  }
  // Counts single measurements, 25 · 5, not plotted points.
  EXPECT_EQ(c.value_count, 125);
}

// One row of the pattern table. A pattern belongs to the point that completes it, and for rule 5
// that point must itself lie in the zone: in 0.0, 2.5, 2.6, 0.5 index 2 is flagged, but index 3 is
// not, although two of its last three points are beyond 2 sigma.
struct PatternCase {
  const char* what;
  int rule;
  std::vector<double> z;          // positions in sigma units, centre 0, sigma 1
  // Indexes count from zero and must ascend, since the test collects them in that order. A run
  // longer than needed flags again at each further point: ten values above the centre at indexes 1
  // to 10 give 9 and 10.
  std::vector<size_t> flagged;    // the points the rule flags
};

// Each pattern is completed at a known point and nowhere else; near misses
// sit beside them.
const PatternCase kPatterns[] = {
    {"1: beyond 3 sigma", 1, {0.5, -3.5, 3.0, 3.01, -2.9}, {1, 3}},
    {"2: nine above the centre", 2, {-0.5, 0.1, 0.2, 0.1, 0.3, 0.2, 0.1, 0.4, 0.2, 0.3, 0.1}, {9, 10}},
    {"2: a point on the centre breaks the run", 2, {0.1, 0.2, 0.1, 0.0, 0.3, 0.2, 0.1, 0.4, 0.2}, {}},
    {"2: nine below", 2, {-0.1, -0.2, -0.1, -0.3, -0.2, -0.1, -0.4, -0.2, -0.3}, {8}},
    {"3: six increasing", 3, {0.3, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5}, {6}},
    {"3: six decreasing", 3, {0.5, 0.4, 0.3, 0.2, 0.1, 0.0, 0.1}, {5}},
    {"3: a tie breaks the run", 3, {0.0, 0.1, 0.2, 0.2, 0.3, 0.4, 0.5}, {}},
    {"4: fourteen alternating", 4,
     {0.0, 0.1, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5},
     {14, 15}},
    {"4: thirteen alternating", 4, {0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 0.5}, {}},
    {"5: two of three beyond 2 sigma", 5, {0.0, 2.5, 0.5, 2.1}, {3}},
    {"5: the point itself inside", 5, {0.0, 2.5, 2.6, 0.5}, {2}},
    {"5: opposite sides", 5, {0.0, -2.5, 0.0, 2.1}, {}},
    {"6: four of five beyond 1 sigma", 6, {0.0, 1.5, 0.5, 1.2, 1.1, 1.3}, {5}},
    {"6: three of five", 6, {0.0, 1.5, 0.5, -1.2, 1.1, 1.3}, {}},
    {"7: fifteen within 1 sigma", 7,
     {1.5, 0.1, -0.2, 0.3, -0.9, 0.5, 0.0, 0.2, -0.1, 0.4, -0.3, 0.6, -0.7, 0.8, 0.1, -0.5}, {15}},
    {"7: one point at 1 sigma", 7,
     {0.1, -0.2, 0.3, -0.9, 0.5, 0.0, 0.2, -1.0, 0.4, -0.3, 0.6, -0.7, 0.8, 0.1, -0.5}, {}},
    {"8: eight beyond 1 sigma, both sides", 8, {0.0, 1.5, -1.5, 1.2, -1.2, 1.3, -1.1, 1.4, -1.6}, {8}},
    {"8: seven beyond", 8, {0.0, 1.5, -1.5, 1.2, -1.2, 1.3, -1.1, 1.4, 0.6}, {}},
};

class RunTestPatterns : public ::testing::TestWithParam<PatternCase> {};

// Runs the row's rule alone and compares the complete list of flagged indexes, so a missing flag
// and a surplus one both fail. Then it runs the other rules on the same data and expects this
// rule's number nowhere.
TEST_P(RunTestPatterns, FlagsWhereThePatternIsComplete) {
  const PatternCase& c = GetParam();
  // Shifted and scaled, so that the zones come from centre and sigma.
  const double center = 10.0;
  // A power of two keeps the boundary cases exact: 3.0 sigma lands on 10.75 and -1.0 sigma on
  // 9.75. With a sigma such as 0.1, rounding could push those points over the line and change the
  // flags.
  const double sigma = 0.25;
  std::vector<double> x;
  for (double z : c.z) {
    x.push_back(center + z * sigma);
  }
  // Sigma is passed once per point, because on a chart with mixed subgroup sizes the zones differ
  // from point to point.
  const auto flags = spc_stats::run_tests(x, center, std::vector<double>(x.size(), sigma), {c.rule});
  std::vector<size_t> got;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i].empty()) {
      // With a single rule requested, a flagged point can carry nothing but that number, and only
      // once.
      EXPECT_EQ(flags[i], std::vector<int>{c.rule});
      got.push_back(i);
    }
  }
  EXPECT_EQ(got, c.flagged) << c.what;
  // A rule not asked for is not run.
  std::set<int> others;
  for (int r = 1; r <= spc_stats::kRuleCount; ++r) {
    if (r != c.rule) {
      others.insert(r);
    }
  }
  // Other rules may well flag these points, so only the absence of c.rule is checked, not an empty
  // list.
  for (const auto& f : spc_stats::run_tests(x, center, std::vector<double>(x.size(), sigma), others)) {
    EXPECT_EQ(std::count(f.begin(), f.end(), c.rule), 0) << c.what;
  }
}

// Makes a separate test of each row, so one failing pattern does not hide the rest.
INSTANTIATE_TEST_SUITE_P(Rules, RunTestPatterns, ::testing::ValuesIn(kPatterns));

TEST(SpcStats, ZonesFollowTheSubgroupSizeOfEachPoint) {
  // Two samples of five, one of two: R/d2 = 0.4/2.326, 0.4/2.326, 0.1/1.128.
  const auto c = spc_stats::compute(
      ChartType::XbarR, subgroups({{1.0, 1.2, 1.4, 1.1, 1.3}, {1.0, 1.4, 1.2, 1.2, 1.2}, {1.5, 1.6}}),
      std::nullopt, std::nullopt);
  // The ranges are divided by their own d2 before averaging, which gives about 0.1442. Dividing
  // the mean range 0.3 by a single d2 would be wrong for at least one of the sizes.
  const double sigma = (0.4 / 2.326 + 0.4 / 2.326 + 0.1 / 1.128) / 3.0;
  ASSERT_EQ(c.points.size(), 3u);
  EXPECT_NEAR(*c.sigma_within, sigma, 1e-12);
  // 15.1 / 12 = 1.2583; an unweighted mean of the three subgroup means would give 1.3167.
  EXPECT_NEAR(*c.center, (5 * 1.2 + 5 * 1.2 + 2 * 1.55) / 12.0, 1e-12) << "the grand mean weighs by size";
  // The overall R centre is the plain mean of the three ranges, (0.4 + 0.4 + 0.1) / 3, unlike the
  // centre kept on each point.
  EXPECT_NEAR(*c.r_center, 0.3, 1e-12);
  EXPECT_NEAR(*c.points[0].r_cl, 2.326 * sigma, 1e-12) << "the R centre follows the size of each point";
  EXPECT_NEAR(*c.points[2].r_cl, 1.128 * sigma, 1e-12);
  const auto with_usl = spc_stats::compute(
      ChartType::XbarR, subgroups({{1.0, 1.2, 1.4, 1.1, 1.3}, {1.0, 1.4, 1.2, 1.2, 1.2}, {1.5, 1.6}}), 2.0,
      std::nullopt);
  EXPECT_NEAR(*with_usl.capability.cpk, (2.0 - *c.center) / (3.0 * sigma), 1e-12) << "Cpk from the grand mean";
  // The smaller the subgroup, the wider the limits: about 0.193 either side for five values and
  // 0.306 for two.
  EXPECT_NEAR(*c.points[0].ucl - *c.center, 3.0 * sigma / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(*c.points[2].ucl - *c.center, 3.0 * sigma / std::sqrt(2.0), 1e-12);
  // The upper R limit is D4 times the point's own R centre, with D4 = 3.267 for two values and
  // 2.114 for five.
  EXPECT_NEAR(*c.points[2].r_ucl, 3.267 * 1.128 * sigma, 1e-12);
  EXPECT_NEAR(*c.points[0].r_ucl, 2.114 * 2.326 * sigma, 1e-12);
  EXPECT_EQ(c.points[2].n, 2);
}

TEST(SpcStats, IndividualsAndMovingRanges) {
  // MR = 2, 1, 4: MR̄ = 7/3, σ̂ = MR̄/1.128; a sample without a value is left out.
  auto samples = individuals({10.0, 12.0, 11.0, 15.0});
  // Placed between 12 and 11, the empty sample must not break the chain: the next moving range is
  // still |11 - 12| = 1, and four points remain.
  samples.insert(samples.begin() + 2, SampleInput{99, QString(), {}, std::nullopt});
  const auto c = spc_stats::compute(ChartType::IMR, samples, 16.0, std::nullopt);
  ASSERT_EQ(c.points.size(), 4u);
  EXPECT_DOUBLE_EQ(*c.center, 12.0);
  EXPECT_NEAR(*c.r_center, 7.0 / 3.0, 1e-12);
  EXPECT_NEAR(*c.sigma_within, 7.0 / 3.0 / 1.128, 1e-12);
  // The first point has no predecessor and so no moving range.
  EXPECT_FALSE(c.points[0].r.has_value());
  EXPECT_DOUBLE_EQ(*c.points[3].r, 4.0);
  EXPECT_NEAR(*c.points[1].r_ucl, 3.267 * 7.0 / 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(*c.points[1].r_lcl, 0.0);
  EXPECT_NEAR(*c.points[0].ucl, 12.0 + 3.0 * 7.0 / 3.0 / 1.128, 1e-12);
  // One-sided capability: no Cp, Cpk from the USL alone.
  EXPECT_FALSE(c.capability.cp.has_value());
  EXPECT_NEAR(*c.capability.cpk, (16.0 - 12.0) / (3.0 * 7.0 / 3.0 / 1.128), 1e-12);
  // Squared deviations of 10, 12, 11 and 15 from 12, divided by n - 1. Ppk uses this overall
  // spread, where Cpk above uses the one from moving ranges.
  const double s = std::sqrt(((4.0 + 0.0 + 1.0 + 9.0)) / 3.0);  // mean 12
  EXPECT_NEAR(*c.capability.ppk, 4.0 / (3.0 * s), 1e-12);
  EXPECT_FALSE(c.capability.pp.has_value());
}

TEST(SpcStats, CapabilityNeedsTwoValuesAndALimit) {
  // One value gives no moving range, hence no sigma, no control limits and no indices, even with
  // both specification limits set. The point and the given USL are still reported.
  const auto one = spc_stats::compute(ChartType::IMR, individuals({5.0}), 6.0, 4.0);
  EXPECT_FALSE(one.capability.cp || one.capability.cpk || one.capability.pp || one.capability.ppk);
  EXPECT_EQ(one.capability.usl, 6.0);
  EXPECT_FALSE(one.sigma_within.has_value());
  ASSERT_EQ(one.points.size(), 1u);
  EXPECT_FALSE(one.points[0].ucl.has_value());

  // Here a spread exists, 0.5 / 1.128, but there is no specification limit to compare it with.
  const auto none = spc_stats::compute(ChartType::IMR, individuals({5.0, 5.5}), std::nullopt, std::nullopt);
  EXPECT_FALSE(none.capability.cp || none.capability.cpk || none.capability.pp || none.capability.ppk);

  // Pp uses the overall standard deviation (n - 1) and the grand mean.
  const auto two = spc_stats::compute(ChartType::XbarR, subgroups({{4.0, 6.0}, {5.0, 7.0}}), 9.0, 3.0);
  // The values 4, 6, 5, 7 have mean 5.5, and all four enter s regardless of subgroup.
  const double s = std::sqrt((2.25 + 0.25 + 0.25 + 2.25) / 3.0);
  EXPECT_NEAR(*two.capability.pp, 6.0 / (6.0 * s), 1e-12);
  // The nearer limit decides: 5.5 - 3.0 = 2.5 is less than 9.0 - 5.5 = 3.5.
  EXPECT_NEAR(*two.capability.ppk, (5.5 - 3.0) / (3.0 * s), 1e-12);
  // Both ranges are 2, so the within-subgroup sigma is 2 / 1.128 and Cp differs from Pp.
  EXPECT_NEAR(*two.capability.cp, 6.0 / (6.0 * 2.0 / 1.128), 1e-12);
}

// A subgroup chart needs at least two values per sample; with weight_ref set, even a sample size
// of five gets an individuals chart.
TEST(SpcStats, ChartTypeOfACharacteristic) {
  struct Case {
    int sample_size;
    bool weight_ref;
    ChartType type;
  } cases[] = {{0, false, ChartType::IMR},
               {1, false, ChartType::IMR},
               {2, false, ChartType::XbarR},
               {5, false, ChartType::XbarR},
               {5, true, ChartType::IMR}};
  for (const Case& c : cases) {
    EXPECT_EQ(spc_stats::chart_type_for(c.sample_size, c.weight_ref), c.type) << c.sample_size;
  }
}

TEST(SpcStats, ComputeFlagsTheNewestPointWithTheConfiguredTests) {
  // A run above the centre (9.364) that stays within 2 sigma (0.262).
  std::vector<double> xs;
  // The wide swings of 0.4 keep the mean moving range, and so sigma, large enough that the later
  // run stays inside 2 sigma.
  for (int i = 0; i < 16; ++i) {
    xs.push_back(i % 2 == 0 ? 9.0 : 9.4);
  }
  // The run starts with the 9.4 just before these values, which is also above the centre.
  // Alternating 9.7 and 9.6 keeps rule 6 quiet: 1 sigma ends near 9.626, so only three of the last
  // five points lie beyond it.
  for (int i = 0; i < 9; ++i) {
    xs.push_back(i % 2 == 0 ? 9.7 : 9.6);
  }
  const auto with = spc_stats::compute(ChartType::IMR, individuals(xs), std::nullopt, std::nullopt);
  // No rule set is passed, so this also shows that the default includes rule 2.
  EXPECT_EQ(with.points.back().rules, std::vector<int>{2});
  const auto without =
      spc_stats::compute(ChartType::IMR, individuals(xs), std::nullopt, std::nullopt, {1, 3, 5, 6});
  // Same data, but rule 2 is left out of the set, and none of the four requested rules applies to
  // the last point.
  EXPECT_TRUE(without.points.back().rules.empty());
}

}  // namespace
