#pragma once

#include <QString>

#include <optional>
#include <set>
#include <vector>

// Control charts, run tests and capability of one characteristic's recent
// samples. Plain functions on plain data: no database, no widgets, no
// state; callable from any thread.
//
// X̄-R: one point per sample, its subgroup being the sample's non-empty
// values (the subgroup size n may vary from sample to sample). I-MR: one
// point per sample, the stored representative value. The within-sample
// sigma is MR̄/1.128 (I-MR) or the mean of R_i/d2(n_i) over the samples
// with n_i >= 2 (X̄-R; with a constant n this is R̄/d2). The X̄ centre is
// the grand mean Σn_i·x̄_i / Σn_i. Limits of a point are centre ± 3·σ̂/√n_i;
// the R chart's centre and limits of a point are d2(n_i)·σ̂, D3/D4 of it.
//
// Fixed limits: a point measured while a set of fixed limits is in force is
// judged against that set's centre and σ̂ instead of the window's own; its
// side and zone for the run tests are taken against the limits it is
// judged with.
namespace spc_stats {

enum class ChartType { XbarR, IMR };

// "Xbar-R" or "I-MR".
QString chart_type_name(ChartType type);
// The type of such a name (anything but "Xbar-R" is I-MR).
ChartType chart_type_named(const QString& name);

// One stored sample as the chart reads it.
struct SampleInput {
  qint64 group_id = 0;
  QString measure_dt;
  std::vector<double> values;     // the non-empty stored values (X̄-R)
  std::optional<double> rep_val;  // the representative value (I-MR)
};

struct Point {
  qint64 group_id = 0;
  QString measure_dt;
  int n = 1;  // subgroup size; 1 on an I chart
  double x = 0.0;
  std::optional<double> r;  // range, or moving range (none for the first I-MR point)
  std::optional<double> ucl, lcl;
  std::optional<double> r_ucl, r_lcl;
  // The range chart's centre at this point: d2(n)·σ̂ (R̄ when all sizes are
  // equal), or MR̄.
  std::optional<double> r_cl;
  std::vector<int> rules;  // run tests this point completes, ascending
  std::optional<double> cl;          // the centre the point is judged against
  std::optional<qint64> limit_set;   // the fixed limits it is judged with; none: the window's own
};

// Limits a quality engineer fixed from a baseline: in force from
// effective_from (YYYY-MM-DD HH:MM:SS) until ended_at (empty: open) or the
// next set's start, for charts of its type only.
struct FixedLimits {
  qint64 set_id = 0;
  ChartType type = ChartType::IMR;
  double center = 0.0;
  double sigma_within = 0.0;
  std::optional<double> r_center;  // R̄ or MR̄ of the baseline
  QString effective_from;
  QString ended_at;
};

// The set of `sets` (ordered by effective_from) in force at measure_dt for a
// chart of type, if any.
const FixedLimits* limits_in_force(const std::vector<FixedLimits>& sets, ChartType type, const QString& measure_dt);

struct Capability {
  std::optional<double> usl, lsl;
  std::optional<double> cp, cpk, pp, ppk;
};

struct Chart {
  ChartType type = ChartType::IMR;
  std::optional<double> center;
  std::optional<double> sigma_within;
  std::optional<double> r_center;  // R̄ (the plain mean of the ranges), or MR̄
  std::vector<Point> points;       // oldest first
  Capability capability;
  int value_count = 0;  // individual values in the window
};

// The tests of the common numbering.
constexpr int kRuleCount = 8;
// The tests run when the configuration names none.
const std::set<int>& default_rules();
// A short Korean description of a test, e.g. "9점 연속 중심선 한쪽".
QString rule_text(int rule);

// d2(n) for n = 2..10; 0 outside.
double d2(int n);
// D3(n), D4(n) for n = 2..10; 0 outside.
double d3_factor(int n);
double d4_factor(int n);

// I-MR for a sample size of 1 or less and for weight-reference
// characteristics, X̄-R otherwise.
ChartType chart_type_for(int sample_size, bool use_weight_ref);

// The chart of the samples, oldest first. Samples without a usable value
// (no non-empty value on X̄-R, no representative value on I-MR) are left
// out. Only the tests in `rules` are run. Each point is judged against the
// set of `sets` in force at its measuring time, or the window's limits.
Chart compute(ChartType type, const std::vector<SampleInput>& samples,
              const std::optional<double>& usl, const std::optional<double>& lsl,
              const std::set<int>& rules = default_rules(), const std::vector<FixedLimits>& sets = {});

// The run tests alone, on plotted values x_i with the centre and the sigma
// of each point (σ̂/√n_i). A sigma of 0 puts every point off the centre
// beyond every zone. Returns, per point, the tests completed at it.
std::vector<std::vector<int>> run_tests(const std::vector<double>& x, double center,
                                        const std::vector<double>& sigma,
                                        const std::set<int>& rules);
// The same with a centre per point; a sigma that is NaN leaves its point
// out of the zone tests.
std::vector<std::vector<int>> run_tests(const std::vector<double>& x, const std::vector<double>& center,
                                        const std::vector<double>& sigma, const std::set<int>& rules);

// Cp, Cpk from σ̂ and the centre; Pp, Ppk from the sample standard
// deviation (n-1) and the mean of all individual values. Empty when there
// are fewer than two values or no limit; Cp and Pp need both limits.
Capability capability(const std::vector<double>& individual_values, const std::optional<double>& center,
                      const std::optional<double>& sigma_within, const std::optional<double>& usl,
                      const std::optional<double>& lsl);

}  // namespace spc_stats
