/*
 * Splits the variation of a crossed measurement study into parts, operators, their interaction and
 * repeatability, and judges the gauge by its share of the total. analyse() checks the design and
 * data first, then builds sums of squares, ANOVA rows with F tests, variance components, the
 * verdict and the category count, in that order, since each stage reads the one before. A weak
 * interaction is merged into repeatability before the components are estimated. average_range()
 * works from the raw values alone and does not depend on that decision. No state is kept between
 * calls.
 */
#include "stats/gage_rr_analysis.h"

#include "base/spc_error.h"

#include <boost/math/distributions/fisher_f.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace gage_rr_analysis {

namespace {

// floor(1.41 · part / grr), held at the largest int when the gauge's own
// spread is so small that the count leaves the int range.
int distinct_categories(double part, double grr) {
  // The callers make sure grr is above 0. The range test comes before the cast because converting
  // a double beyond int range is undefined. Example: part 5, grr 1 gives 7.05, so 7.
  const double n = std::floor(1.41 * part / grr);
  return n >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(n);
}

double sq(double x) { return x * x; }

// Contributions are ratios of variances and add up; study variations are ratios of standard
// deviations and do not. Variance 1 out of 4 is a 25 % contribution but 50 % study variation.
// Tolerance stays empty unless both limits exist and USL is above LSL.
Component component(double variance, double total_variance, const StudyValues& v) {
  Component c;
  c.variance = variance;
  c.sd = std::sqrt(variance);
  c.study_var = 6.0 * c.sd;
  if (total_variance > 0.0) {
    c.pct_contribution = 100.0 * variance / total_variance;
    c.pct_study_var = 100.0 * c.sd / std::sqrt(total_variance);
  }
  if (v.usl && v.lsl && *v.usl > *v.lsl) {
    c.pct_tolerance = 100.0 * c.study_var / (*v.usl - *v.lsl);
  }
  return c;
}

AnovaRow row(Source s, int df, double ss) {
  AnovaRow r;
  r.source = s;
  r.df = df;
  r.ss = ss;
  // With at least 2 operators, parts and trials the df of these rows is 1 or more, so the division
  // is defined.
  if (s != Source::Total) {
    r.ms = ss / df;
  }
  return r;
}

// F and p of a row against a denominator mean square.
void test_against(AnovaRow& r, const AnovaRow& denominator) {
  // A zero denominator leaves both f and p empty. Neither row may be the total, which has no mean
  // square to dereference.
  if (*denominator.ms > 0.0) {
    r.f = *r.ms / *denominator.ms;
    r.p = f_upper_tail(*r.f, r.df, denominator.df);
  }
}

// Returns nothing when any of the three constants is missing, which is a normal outcome for larger
// designs and not an error.
std::optional<AverageRange> average_range(const StudyValues& v) {
  const auto k1 = k1_for_trials(v.trials);
  const auto k2 = k2_for_operators(v.operators);
  const auto k3 = k3_for_parts(v.parts);
  if (!k1 || !k2 || !k3) {
    return std::nullopt;
  }
  AverageRange a;
  for (int o = 0; o < v.operators; ++o) {
    double sum = 0.0;
    double ranges = 0.0;
    for (int p = 0; p < v.parts; ++p) {
      double lo = v.value(o, p, 0);
      double hi = lo;
      for (int t = 0; t < v.trials; ++t) {
        sum += v.value(o, p, t);
        lo = std::min(lo, v.value(o, p, t));
        hi = std::max(hi, v.value(o, p, t));
      }
      ranges += hi - lo;
    }
    a.operator_mean.push_back(sum / (v.parts * v.trials));
    a.operator_mean_range.push_back(ranges / v.parts);
  }
  for (double r : a.operator_mean_range) {
    a.r_double_bar += r / v.operators;
  }
  const auto [mn, mx] = std::minmax_element(a.operator_mean.begin(), a.operator_mean.end());
  a.x_diff = *mx - *mn;
  std::vector<double> part_mean(static_cast<size_t>(v.parts), 0.0);
  for (int p = 0; p < v.parts; ++p) {
    for (int o = 0; o < v.operators; ++o) {
      for (int t = 0; t < v.trials; ++t) {
        part_mean[static_cast<size_t>(p)] += v.value(o, p, t) / (v.operators * v.trials);
      }
    }
  }
  const auto [pmn, pmx] = std::minmax_element(part_mean.begin(), part_mean.end());
  a.r_p = *pmx - *pmn;

  a.ev = a.r_double_bar * *k1;
  // Operator averages also scatter through repeatability, so that share is taken out. Example with
  // 2 operators, 10 parts, 2 trials, x_diff 0.1 and ev 0.3: 0.0050 - 0.0045 = 0.0005, so av is
  // about 0.022. A negative remainder counts as no operator effect.
  const double av2 = sq(a.x_diff * *k2) - sq(a.ev) / (v.parts * v.trials);
  a.av = av2 > 0.0 ? std::sqrt(av2) : 0.0;
  a.grr = std::sqrt(sq(a.ev) + sq(a.av));
  a.pv = a.r_p * *k3;
  a.tv = std::sqrt(sq(a.grr) + sq(a.pv));
  if (a.tv > 0.0) {
    a.pct_grr = 100.0 * a.grr / a.tv;
  }
  if (a.grr > 0.0) {
    a.ndc = distinct_categories(a.pv, a.grr);
  }
  return a;
}

}  // namespace

const char* source_key(Source s) {
  // Total leaves the switch for the final return, so the function returns a string on every path.
  switch (s) {
    case Source::Part:
      return "part";
    case Source::Operator:
      return "operator";
    case Source::PartXOperator:
      return "part_x_operator";
    case Source::Repeatability:
      return "repeatability";
    case Source::Total:
      break;
  }
  return "total";
}

// The HTML report uses these keys as CSS class names, so a renamed key needs the same change in
// its style sheet.
const char* verdict_key(Verdict v) {
  switch (v) {
    case Verdict::Acceptable:
      return "acceptable";
    case Verdict::Marginal:
      return "marginal";
    case Verdict::Undetermined:
      return "undetermined";
    case Verdict::Unacceptable:
      break;
  }
  return "unacceptable";
}

// Both borders belong to Marginal: exactly 10 and exactly 30 are marginal.
Verdict verdict_for(double pct_study_var_grr) {
  if (pct_study_var_grr < 10.0) {
    return Verdict::Acceptable;
  }
  return pct_study_var_grr > 30.0 ? Verdict::Unacceptable : Verdict::Marginal;
}

double f_upper_tail(double f, double df1, double df2) {
  // Written as a negation so that NaN also ends here. Zero, negative and infinite f are answered
  // without calling Boost.
  if (!(f > 0.0)) {
    return 1.0;
  }
  if (std::isinf(f)) {
    return 0.0;
  }
  const boost::math::fisher_f dist(df1, df2);
  // The complement computes the tail directly; 1 - cdf would lose the digits of very small
  // p-values.
  return boost::math::cdf(boost::math::complement(dist, f));
}

std::optional<double> k1_for_trials(int trials) {
  switch (trials) {
    case 2:
      return 0.8862;
    case 3:
      return 0.5908;
    default:
      return std::nullopt;
  }
}

std::optional<double> k2_for_operators(int operators) {
  switch (operators) {
    case 2:
      return 0.7071;
    case 3:
      return 0.5231;
    default:
      return std::nullopt;
  }
}

std::optional<double> k3_for_parts(int parts) {
  static const double K3[] = {0.7071, 0.5231, 0.4467, 0.4030, 0.3742, 0.3534, 0.3375, 0.3249, 0.3146};
  if (parts < 2 || parts > 10) {
    return std::nullopt;
  }
  // The table starts at 2 parts, hence the offset: 10 parts reads index 8, the last entry.
  return K3[parts - 2];
}

Result analyse(const StudyValues& v, double alpha_interaction) {
  if (v.operators < 2 || v.parts < 2 || v.trials < 2) {
    throw SpcError(QStringLiteral("분석하려면 측정자, 부품, 반복이 각각 2 이상이어야 합니다 (설계 %1 × %2 × %3).")
                       .arg(v.operators)
                       .arg(v.parts)
                       .arg(v.trials));
  }
  // Widening the first factor makes the whole product size_t arithmetic.
  const size_t n = static_cast<size_t>(v.operators) * v.parts * v.trials;
  // StudyValues::value() does no bounds check, so the size must match before any element is read.
  if (v.values.size() != n) {
    throw SpcError(QStringLiteral("측정값 수(%1)가 설계(%2)와 맞지 않습니다.").arg(v.values.size()).arg(n));
  }
  for (double x : v.values) {
    if (!std::isfinite(x)) {
      throw SpcError(QStringLiteral("유한하지 않은 측정값이 있습니다."));
    }
  }
  const int a = v.parts;
  const int b = v.operators;
  const int r = v.trials;

  // Means and sums of squares from deviations, never as differences of
  // large sums: every mean is taken of the values less the study's first
  // value (so a study of 1,000,000 ± 0.0001 keeps its digits, and equal
  // values give means and deviations of exactly 0), and the within-cell and
  // interaction sums are summed directly instead of subtracted.
  const double shift = v.values.front();
  double grand_d = 0.0;
  std::vector<double> part_d(static_cast<size_t>(a), 0.0);
  std::vector<double> op_d(static_cast<size_t>(b), 0.0);
  std::vector<double> cell_d(static_cast<size_t>(a * b), 0.0);
  for (int o = 0; o < b; ++o) {
    for (int p = 0; p < a; ++p) {
      for (int t = 0; t < r; ++t) {
        const double d = v.value(o, p, t) - shift;
        grand_d += d;
        part_d[static_cast<size_t>(p)] += d;
        op_d[static_cast<size_t>(o)] += d;
        cell_d[static_cast<size_t>(o * a + p)] += d;
      }
    }
  }
  // Up to here the arrays hold sums; from here on they hold means, still relative to shift.
  grand_d /= static_cast<double>(n);
  for (double& m : part_d) {
    m /= static_cast<double>(b * r);
  }
  for (double& m : op_d) {
    m /= static_cast<double>(a * r);
  }
  for (double& m : cell_d) {
    m /= static_cast<double>(r);
  }
  double ss_total = 0.0;
  double ss_rep = 0.0;
  double ss_int = 0.0;
  for (int o = 0; o < b; ++o) {
    for (int p = 0; p < a; ++p) {
      const double cell = cell_d[static_cast<size_t>(o * a + p)];
      for (int t = 0; t < r; ++t) {
        const double d = v.value(o, p, t) - shift;
        ss_total += sq(d - grand_d);
        ss_rep += sq(d - cell);
      }
      // What is left of a cell after its part and operator effects. Cell means 1, 2 for one
      // operator and 3, 6 for the other leave ±0.5 each, so with r = 2 ss_int is 2. The shift
      // cancels out of the expression.
      ss_int += r * sq(cell - part_d[static_cast<size_t>(p)] - op_d[static_cast<size_t>(o)] + grand_d);
    }
  }
  double ss_part = 0.0;
  for (double m : part_d) {
    ss_part += b * r * sq(m - grand_d);
  }
  double ss_op = 0.0;
  for (double m : op_d) {
    ss_op += a * r * sq(m - grand_d);
  }

  // Degrees of freedom add up to the total: 10 parts, 3 operators and 2 trials give 9 + 2 + 18 +
  // 30 = 59.
  AnovaRow part = row(Source::Part, a - 1, ss_part);
  AnovaRow oper = row(Source::Operator, b - 1, ss_op);
  AnovaRow inter = row(Source::PartXOperator, (a - 1) * (b - 1), ss_int);
  const AnovaRow rep = row(Source::Repeatability, a * b * (r - 1), ss_rep);
  const AnovaRow total = row(Source::Total, static_cast<int>(n) - 1, ss_total);
  test_against(inter, rep);
  // Operators are random, so parts and operators are tested against the interaction and not
  // against repeatability.
  test_against(part, inter);
  test_against(oper, inter);

  Result res;
  res.anova.interaction_p = inter.p;
  // The rows are copied, so the F tests above must already be done.
  res.anova.full_rows = {part, oper, inter, rep, total};
  // A zero repeatability mean square leaves the interaction untestable; it
  // then stays in the model.
  res.anova.interaction_pooled = inter.p && *inter.p > alpha_interaction;

  double var_rep = 0.0;
  double var_op = 0.0;
  double var_part = 0.0;
  std::optional<double> var_int;
  if (res.anova.interaction_pooled) {
    AnovaRow pooled = row(Source::Repeatability, inter.df + rep.df, ss_int + ss_rep);
    // Fresh rows, because part and oper carry their F against the interaction and full_rows shows
    // those.
    AnovaRow part2 = row(Source::Part, part.df, ss_part);
    AnovaRow oper2 = row(Source::Operator, oper.df, ss_op);
    test_against(part2, pooled);
    test_against(oper2, pooled);
    res.anova.rows = {part2, oper2, pooled, total};
    var_rep = *pooled.ms;
    // Each operator mean covers a * r values, hence the divisor. Mean squares 4 and 1 with 10
    // parts and 2 trials give 3 / 20 = 0.15.
    var_op = (*oper.ms - *pooled.ms) / (a * r);
    var_part = (*part.ms - *pooled.ms) / (b * r);
  } else {
    res.anova.rows = res.anova.full_rows;
    var_rep = *rep.ms;
    var_int = (*inter.ms - *rep.ms) / r;
    var_op = (*oper.ms - *inter.ms) / (a * r);
    var_part = (*part.ms - *inter.ms) / (b * r);
  }
  // Negative estimates mean "no such variation".
  var_op = std::max(0.0, var_op);
  var_part = std::max(0.0, var_part);
  // After pooling var_int stays empty, which keeps the part × operator component out of the result
  // instead of showing it as 0.
  if (var_int) {
    var_int = std::max(0.0, *var_int);
  }
  const double var_repro = var_op + var_int.value_or(0.0);
  const double var_grr = var_rep + var_repro;
  const double var_total = var_grr + var_part;

  Components& c = res.components;
  c.repeatability = component(var_rep, var_total, v);
  c.reproducibility = component(var_repro, var_total, v);
  c.operator_ = component(var_op, var_total, v);
  if (var_int) {
    c.part_x_operator = component(*var_int, var_total, v);
  }
  c.grr = component(var_grr, var_total, v);
  c.part = component(var_part, var_total, v);
  c.total = component(var_total, var_total, v);
  if (c.grr.sd > 0.0) {
    res.ndc = distinct_categories(c.part.sd, c.grr.sd);
  }
  // Without any variation there is no percentage to judge (it is not 0 %).
  res.verdict = c.grr.pct_study_var ? verdict_for(*c.grr.pct_study_var) : Verdict::Undetermined;
  res.average_range = average_range(v);
  return res;
}

}  // namespace gage_rr_analysis
