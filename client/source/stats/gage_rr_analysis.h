#pragma once

#include <optional>
#include <string>
#include <vector>

// The Gage R&R analysis of a complete, balanced, crossed study (operators ×
// parts × trials): the two-way ANOVA with interaction (operators and parts
// random) and its variance components, and the average-and-range method of
// the automotive measurement-system manual. Plain functions on plain data,
// no I/O; safe to call from any thread. The F distribution comes from
// Boost.Math.
namespace gage_rr_analysis {

// Interaction p-values above this pool the interaction into repeatability.
constexpr double DEFAULT_ALPHA_INTERACTION = 0.05;

// The measured values of one study. value(o, p, t) with every index from 0.
struct StudyValues {
  int operators = 0;
  int parts = 0;
  int trials = 0;
  std::vector<double> values;  // (o * parts + p) * trials + t
  std::optional<double> usl;
  std::optional<double> lsl;

  double value(int o, int p, int t) const {
    return values[static_cast<size_t>((o * parts + p) * trials + t)];
  }
};

enum class Source { Part, Operator, PartXOperator, Repeatability, Total };
// "part", "operator", "part_x_operator", "repeatability", "total"
const char* source_key(Source s);

struct AnovaRow {
  Source source = Source::Total;
  int df = 0;
  double ss = 0.0;
  std::optional<double> ms;  // none for the total
  std::optional<double> f;   // none for repeatability, the total, or a zero denominator
  std::optional<double> p;
};

struct Anova {
  // The interaction's p-value in the full model (none when the
  // repeatability mean square is zero).
  std::optional<double> interaction_p;
  bool interaction_pooled = false;
  // The table in force: with the interaction, or without it after pooling.
  std::vector<AnovaRow> rows;
  // The full table with the interaction, whatever was pooled.
  std::vector<AnovaRow> full_rows;
};

struct Component {
  double variance = 0.0;
  double sd = 0.0;
  double study_var = 0.0;  // 6 · sd
  std::optional<double> pct_contribution;  // of the total variance (none when it is 0)
  std::optional<double> pct_study_var;     // of the total sd (none when it is 0)
  std::optional<double> pct_tolerance;     // 6 · sd / (USL − LSL), with both limits only
};

struct Components {
  Component repeatability;
  Component reproducibility;  // operator + part × operator
  Component operator_;
  std::optional<Component> part_x_operator;  // none after pooling
  Component grr;
  Component part;
  Component total;
};

// Undetermined: the study has no variation at all (every value the same),
// so no share of it can be judged.
enum class Verdict { Acceptable, Marginal, Unacceptable, Undetermined };
// "acceptable", "marginal", "unacceptable", "undetermined"
const char* verdict_key(Verdict v);
// % study variation of GRR: below 10 acceptable, 10 to 30 marginal, above 30
// unacceptable.
Verdict verdict_for(double pct_study_var_grr);

struct AverageRange {
  // Per operator: the average and the average range over the parts.
  std::vector<double> operator_mean;
  std::vector<double> operator_mean_range;
  double r_double_bar = 0.0;
  double x_diff = 0.0;
  double r_p = 0.0;  // range of the part averages
  double ev = 0.0;
  double av = 0.0;
  double grr = 0.0;
  double pv = 0.0;
  double tv = 0.0;
  std::optional<double> pct_grr;
  std::optional<int> ndc;
};

struct Result {
  Anova anova;
  Components components;
  std::optional<int> ndc;  // floor(1.41 · sd_part / sd_GRR); none when sd_GRR is 0
  Verdict verdict = Verdict::Acceptable;
  // The manual's constants cover 2 or 3 trials, 2 or 3 operators and 2 to
  // 10 parts; outside them this method gives nothing.
  std::optional<AverageRange> average_range;
};

// Upper tail of the F distribution: P(F(df1, df2) > f).
double f_upper_tail(double f, double df1, double df2);

// The average-and-range constants; none outside their tables.
std::optional<double> k1_for_trials(int trials);
std::optional<double> k2_for_operators(int operators);
std::optional<double> k3_for_parts(int parts);

// Throws SpcError when the design has
// fewer than 2 operators, parts or trials, when the number of values does
// not fit it, or when a value is not finite.
Result analyse(const StudyValues& v, double alpha_interaction = DEFAULT_ALPHA_INTERACTION);

}  // namespace gage_rr_analysis
