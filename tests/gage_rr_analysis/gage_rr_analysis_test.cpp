// The analysis against the published worked example of the measurement
// system manual (AIAG MSA, 4th edition: the Gage R&R data sheet and report
// of the average-and-range method, and the ANOVA table of the same data),
// against a hand-computed study dominated by interaction, and the F
// distribution against published tables.
#include "support/reference_study.h"

#include "stats/gage_rr_analysis.h"
#include "base/spc_error.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace ga = gage_rr_analysis;

const ga::AnovaRow* find(const std::vector<ga::AnovaRow>& rows, ga::Source s) {
  for (const auto& r : rows) {
    if (r.source == s) {
      return &r;
    }
  }
  return nullptr;
}

TEST(FDistribution, MatchesPublishedTablesAndClosedForms) {
  struct Case {
    double f, df1, df2, p, tol;
  };
  // Critical values of the usual F tables (two decimals), so p lies near
  // the table's level; then exact values: F(1,1) at 1 is the median, and
  // P(F(2, d) > f) = (1 + 2f/d)^(-d/2).
  const Case cases[] = {
      {3.15, 2, 60, 0.05, 0.001},  {2.46, 9, 18, 0.05, 0.001}, {4.98, 2, 60, 0.01, 0.0002},
      {7.71, 1, 4, 0.05, 0.0005},  {3.33, 5, 10, 0.05, 0.001}, {10.04, 1, 10, 0.01, 0.0002},
      {1.0, 1, 1, 0.5, 1e-12},     {1.0, 2, 4, 1.0 / 2.25, 1e-12},
      {3.0, 2, 10, std::pow(1.6, -5.0), 1e-12},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ga::f_upper_tail(c.f, c.df1, c.df2), c.p, c.tol) << c.f << " " << c.df1 << " " << c.df2;
  }
  EXPECT_EQ(ga::f_upper_tail(0.0, 3, 5), 1.0);
}

TEST(ReferenceStudy, DataReproducesThePublishedSummaryFigures) {
  // The data sheet's own figures: appraiser averages and average ranges,
  // R-double-bar, X-bar-diff and the range of the part averages.
  const ga::Result r = ga::analyse(reference_study::values());
  ASSERT_TRUE(r.average_range);
  const ga::AverageRange& a = *r.average_range;
  const double mean[] = {0.1903, 0.0683, -0.2543};
  const double range[] = {0.184, 0.513, 0.328};
  for (int o = 0; o < 3; ++o) {
    EXPECT_NEAR(a.operator_mean[o], mean[o], 5e-5) << o;
    EXPECT_NEAR(a.operator_mean_range[o], range[o], 5e-4) << o;
  }
  EXPECT_NEAR(a.r_double_bar, 0.3417, 5e-5);
  // The sheet subtracts the rounded averages: 0.1903 − (−0.2543).
  EXPECT_NEAR(a.x_diff, 0.4446, 1e-4);
  EXPECT_NEAR(a.r_p, 3.511, 5e-4);
}

TEST(ReferenceStudy, AverageAndRangeMethodGivesThePublishedReport) {
  // The manual computes from rounded intermediates (R-double-bar 0.3417,
  // X-bar-diff 0.4446), hence the tolerances.
  const ga::Result r = ga::analyse(reference_study::values());
  ASSERT_TRUE(r.average_range);
  const ga::AverageRange& a = *r.average_range;
  EXPECT_NEAR(a.ev, 0.20188, 1e-4);
  EXPECT_NEAR(a.av, 0.22963, 1e-4);
  EXPECT_NEAR(a.grr, 0.30575, 1e-4);
  EXPECT_NEAR(a.pv, 1.10456, 1e-4);
  EXPECT_NEAR(a.tv, 1.14610, 1e-4);
  ASSERT_TRUE(a.pct_grr);
  EXPECT_NEAR(*a.pct_grr, 26.68, 0.01);
  EXPECT_EQ(a.ndc, 5);
}

TEST(ReferenceStudy, AnovaTableWithInteractionIsThePublishedOne) {
  const ga::Result r = ga::analyse(reference_study::values());
  const auto& rows = r.anova.full_rows;
  struct Expected {
    ga::Source s;
    int df;
    double ss, ms, f;
  };
  const Expected published[] = {
      {ga::Source::Operator, 2, 3.1673, 1.58363, 79.41},
      {ga::Source::Part, 9, 88.3619, 9.81799, 492.29},
      {ga::Source::PartXOperator, 18, 0.3590, 0.01994, 0.434},
      {ga::Source::Repeatability, 60, 2.7589, 0.04598, std::nan("")},
      {ga::Source::Total, 89, 94.6471, std::nan(""), std::nan("")},
  };
  for (const Expected& e : published) {
    const ga::AnovaRow* row = find(rows, e.s);
    ASSERT_NE(row, nullptr) << ga::source_key(e.s);
    EXPECT_EQ(row->df, e.df) << ga::source_key(e.s);
    EXPECT_NEAR(row->ss, e.ss, 5e-5) << ga::source_key(e.s);
    if (!std::isnan(e.ms)) {
      EXPECT_NEAR(*row->ms, e.ms, 5e-5) << ga::source_key(e.s);
    }
    if (std::isnan(e.f)) {
      EXPECT_FALSE(row->f) << ga::source_key(e.s);
    } else {
      // F of part and operator is taken against the interaction.
      EXPECT_NEAR(*row->f, e.f, 0.01 * std::max(1.0, e.f / 100)) << ga::source_key(e.s);
    }
  }
}

TEST(ReferenceStudy, InsignificantInteractionIsPooledIntoRepeatability) {
  const ga::Result r = ga::analyse(reference_study::values());
  ASSERT_TRUE(r.anova.interaction_p);
  EXPECT_NEAR(*r.anova.interaction_p, 0.974, 0.0005);
  EXPECT_TRUE(r.anova.interaction_pooled);
  ASSERT_EQ(r.anova.rows.size(), 4u);
  EXPECT_EQ(find(r.anova.rows, ga::Source::PartXOperator), nullptr);
  const ga::AnovaRow* rep = find(r.anova.rows, ga::Source::Repeatability);
  EXPECT_EQ(rep->df, 78);
  EXPECT_NEAR(rep->ss, 3.1179, 5e-5);
  EXPECT_NEAR(*find(r.anova.rows, ga::Source::Part)->f, 245.614, 0.01);
  EXPECT_NEAR(*find(r.anova.rows, ga::Source::Operator)->f, 39.617, 0.005);
  EXPECT_LT(*find(r.anova.rows, ga::Source::Operator)->p, 1e-6);

  const ga::Components& c = r.components;
  EXPECT_NEAR(c.repeatability.variance, 0.039973, 5e-6);
  EXPECT_NEAR(c.operator_.variance, 0.051455, 5e-6);
  EXPECT_NEAR(c.reproducibility.variance, 0.051455, 5e-6);
  EXPECT_FALSE(c.part_x_operator);
  EXPECT_NEAR(c.grr.variance, 0.091428, 5e-6);
  EXPECT_NEAR(c.part.variance, 1.086447, 5e-6);
  EXPECT_NEAR(c.total.variance, 1.177875, 5e-6);
  EXPECT_NEAR(*c.grr.pct_contribution, 7.76, 0.005);
  EXPECT_NEAR(*c.grr.pct_study_var, 27.86, 0.005);
  EXPECT_NEAR(c.grr.study_var, 6 * std::sqrt(0.091428), 1e-4);
  EXPECT_NEAR(*c.total.pct_study_var, 100.0, 1e-9);
  EXPECT_FALSE(c.grr.pct_tolerance);  // no limits
  EXPECT_EQ(r.ndc, 4);
  EXPECT_EQ(r.verdict, ga::Verdict::Marginal);
}

TEST(ReferenceStudy, ToleranceNeedsBothLimits) {
  ga::StudyValues v = reference_study::values();
  v.usl = 4.0;
  v.lsl = -2.0;
  const ga::Result both = ga::analyse(v);
  ASSERT_TRUE(both.components.grr.pct_tolerance);
  EXPECT_NEAR(*both.components.grr.pct_tolerance, 100.0 * 6 * std::sqrt(0.091428) / 6.0, 1e-3);
  v.lsl.reset();
  EXPECT_FALSE(ga::analyse(v).components.grr.pct_tolerance);
}

// Two operators who rank two parts in opposite order, each repeating within
// ±0.1. By hand: cell means 1.1, 5.1 (operator 1), 3.1, 3.1 (operator 2);
// SS part 8, operator 0, interaction 8, repeatability 0.08, total 16.08.
ga::StudyValues crossed_interaction() {
  ga::StudyValues v;
  v.operators = 2;
  v.parts = 2;
  v.trials = 2;
  v.values = {1.0, 1.2, 5.0, 5.2,   // operator 1: part 1, part 2
              3.0, 3.2, 3.0, 3.2};  // operator 2
  return v;
}

// Sums of squares from deviations: a study far from zero keeps the sums of
// the same study near zero, and identical repeats leave exactly no
// repeatability (an interaction that cannot be tested, not F = 4e13).
TEST(SumsOfSquares, KeepTheirDigitsFarFromZeroAndAreZeroForIdenticalRepeats) {
  ga::StudyValues near_zero = crossed_interaction();
  ga::StudyValues far = near_zero;
  for (double& x : far.values) {
    x = 1'000'000.0 + x * 1e-4;
  }
  for (double& x : near_zero.values) {
    x *= 1e-4;
  }
  const ga::Result a = ga::analyse(near_zero);
  const ga::Result b = ga::analyse(far);
  for (ga::Source s : {ga::Source::Part, ga::Source::Operator, ga::Source::PartXOperator, ga::Source::Repeatability}) {
    const ga::AnovaRow* x = find(a.anova.full_rows, s);
    const ga::AnovaRow* y = find(b.anova.full_rows, s);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // Within what storing 1,000,000.00012 as a double costs (its last bit is
    // 1.2e-10): a sum of 8e-10 to about 1e-5 of itself.
    EXPECT_NEAR(y->ss, x->ss, 1e-18 + 1e-5 * x->ss) << static_cast<int>(s);
  }

  ga::StudyValues same = crossed_interaction();
  same.values = {1.1, 1.1, 5.1, 5.1, 3.1, 3.1, 3.1, 3.1};
  const ga::Result c = ga::analyse(same);
  const ga::AnovaRow* rep = find(c.anova.full_rows, ga::Source::Repeatability);
  const ga::AnovaRow* inter = find(c.anova.full_rows, ga::Source::PartXOperator);
  ASSERT_NE(rep, nullptr);
  ASSERT_NE(inter, nullptr);
  EXPECT_EQ(rep->ss, 0.0);
  EXPECT_FALSE(inter->f.has_value()) << "untestable, not " << inter->f.value_or(-1);
}

TEST(StrongInteraction, StaysInTheModelAndDominatesTheComponents) {
  const ga::Result r = ga::analyse(crossed_interaction());
  EXPECT_FALSE(r.anova.interaction_pooled);
  ASSERT_EQ(r.anova.rows.size(), 5u);
  const ga::AnovaRow* part = find(r.anova.rows, ga::Source::Part);
  const ga::AnovaRow* oper = find(r.anova.rows, ga::Source::Operator);
  const ga::AnovaRow* inter = find(r.anova.rows, ga::Source::PartXOperator);
  const ga::AnovaRow* rep = find(r.anova.rows, ga::Source::Repeatability);
  EXPECT_NEAR(part->ss, 8.0, 1e-9);
  EXPECT_NEAR(oper->ss, 0.0, 1e-9);
  EXPECT_NEAR(inter->ss, 8.0, 1e-9);
  EXPECT_NEAR(rep->ss, 0.08, 1e-9);
  EXPECT_EQ(rep->df, 4);
  EXPECT_NEAR(find(r.anova.rows, ga::Source::Total)->ss, 16.08, 1e-9);
  // Part against the interaction: F(1, 1) = 1, whose upper tail is 1/2.
  EXPECT_NEAR(*part->f, 1.0, 1e-9);
  EXPECT_NEAR(*part->p, 0.5, 1e-9);
  EXPECT_NEAR(*oper->f, 0.0, 1e-9);
  EXPECT_NEAR(*inter->f, 400.0, 1e-6);
  // F(1, 4) = t(4)²: P(|t| > 20) = 3.7e-5.
  EXPECT_NEAR(*inter->p, 3.7e-5, 0.2e-5);

  const ga::Components& c = r.components;
  EXPECT_NEAR(c.repeatability.variance, 0.02, 1e-9);
  ASSERT_TRUE(c.part_x_operator);
  EXPECT_NEAR(c.part_x_operator->variance, 3.99, 1e-9);
  EXPECT_EQ(c.operator_.variance, 0.0);  // (0 − 8) / 4 is negative
  EXPECT_EQ(c.part.variance, 0.0);       // (8 − 8) / 4
  EXPECT_NEAR(c.reproducibility.variance, 3.99, 1e-9);
  EXPECT_NEAR(c.grr.variance, 4.01, 1e-9);
  EXPECT_NEAR(*c.grr.pct_study_var, 100.0, 1e-9);
  EXPECT_EQ(r.ndc, 0);
  EXPECT_EQ(r.verdict, ga::Verdict::Unacceptable);
}

TEST(Verdict, Boundaries) {
  struct Case {
    double pct;
    ga::Verdict v;
  };
  for (const Case& c : {Case{9.999, ga::Verdict::Acceptable}, Case{10.0, ga::Verdict::Marginal},
                        Case{30.0, ga::Verdict::Marginal}, Case{30.001, ga::Verdict::Unacceptable}}) {
    EXPECT_EQ(ga::verdict_for(c.pct), c.v) << c.pct;
  }
}

TEST(Design, ConstantsAndRefusals) {
  EXPECT_EQ(ga::k3_for_parts(2), 0.7071);
  EXPECT_EQ(ga::k3_for_parts(10), 0.3146);
  EXPECT_FALSE(ga::k3_for_parts(11));
  EXPECT_FALSE(ga::k1_for_trials(4));
  EXPECT_FALSE(ga::k2_for_operators(4));

  // Four operators: the ANOVA runs, the average-and-range method has no
  // constant for them.
  ga::StudyValues four;
  four.operators = 4;
  four.parts = 3;
  four.trials = 2;
  for (int i = 0; i < 24; ++i) {
    four.values.push_back(i % 3 + 0.01 * (i % 5));
  }
  const ga::Result r = ga::analyse(four);
  EXPECT_FALSE(r.average_range);
  EXPECT_EQ(r.anova.full_rows.size(), 5u);

  ga::StudyValues one_trial = four;
  one_trial.trials = 1;
  one_trial.values.resize(12);
  EXPECT_THROW(ga::analyse(one_trial), SpcError);
  ga::StudyValues short_values = four;
  short_values.values.pop_back();
  EXPECT_THROW(ga::analyse(short_values), SpcError);
}

}  // namespace
