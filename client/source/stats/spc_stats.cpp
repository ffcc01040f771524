/*
 * Turns a window of samples into control chart points, the run tests completed at them, and
 * capability indices. compute reduces the samples to points, derives the window's centre and
 * sigma, then picks limits for each point from the fixed set in force or from the window. Those
 * centres and sigmas go to run_tests, which works in sigma units, so points judged by different
 * limits can share one run. Samples must arrive oldest first and sets ordered by effective_from,
 * since moving ranges, runs and the choice of a set depend on it.
 */
#include "stats/spc_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace spc_stats {
namespace {

// Control chart constants for subgroup sizes 2..10 (index n - 2).
constexpr double kD2[] = {1.128, 1.693, 2.059, 2.326, 2.534, 2.704, 2.847, 2.970, 3.078};
// Sizes 2 to 6 have a factor of 0, which puts the lower limit of the range chart at 0, as a range
// cannot be negative.
constexpr double kD3[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.076, 0.136, 0.184, 0.223};
constexpr double kD4[] = {3.267, 2.574, 2.282, 2.114, 2.004, 1.924, 1.864, 1.816, 1.777};
// MR chart: moving ranges of two points.
constexpr double kMrD2 = 1.128;
constexpr double kMrD4 = 3.267;

double table(const double (&t)[9], int n) { return n >= 2 && n <= 10 ? t[n - 2] : 0.0; }

// Needs a non-empty vector, as the sum is divided by the size; callers check first.
double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double d : v) {
    sum += d;
  }
  return sum / static_cast<double>(v.size());
}

// Position of a point in sigma units; ±infinity when the sigma is 0 and the
// point is off the centre.
double zone(double x, double center, double sigma) {
  const double d = x - center;
  if (sigma > 0.0) {
    return d / sigma;
  }
  // With a sigma of 0 the division would give NaN for a point on the centre, so that case returns
  // 0 and stays inside every zone.
  if (d == 0.0) {
    return 0.0;
  }
  return d > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

// A point exactly on the centre has side 0 and so breaks a one-sided run.
int side(double x, double center) { return x > center ? 1 : (x < center ? -1 : 0); }

}  // namespace

QString chart_type_name(ChartType type) {
  return type == ChartType::XbarR ? QStringLiteral("Xbar-R") : QStringLiteral("I-MR");
}

ChartType chart_type_named(const QString& name) {
  return name == QLatin1String("Xbar-R") ? ChartType::XbarR : ChartType::IMR;
}

const std::set<int>& default_rules() {
  static const std::set<int> rules = {1, 2, 3, 5, 6};
  return rules;
}

QString rule_text(int rule) {
  switch (rule) {
    case 1: return QStringLiteral("관리한계(3σ) 밖의 점");
    case 2: return QStringLiteral("9점 연속 중심선 한쪽");
    case 3: return QStringLiteral("6점 연속 증가 또는 감소");
    case 4: return QStringLiteral("14점 연속 교대로 증감");
    case 5: return QStringLiteral("3점 중 2점이 2σ 밖 (같은 쪽)");
    case 6: return QStringLiteral("5점 중 4점이 1σ 밖 (같은 쪽)");
    case 7: return QStringLiteral("15점 연속 1σ 안");
    case 8: return QStringLiteral("8점 연속 1σ 밖 (양쪽)");
    default: return QString();
  }
}

double d2(int n) { return table(kD2, n); }
double d3_factor(int n) { return table(kD3, n); }
double d4_factor(int n) { return table(kD4, n); }

ChartType chart_type_for(int sample_size, bool use_weight_ref) {
  // The conditional binds weaker than ||, so either condition alone selects I-MR.
  return sample_size <= 1 || use_weight_ref ? ChartType::IMR : ChartType::XbarR;
}

std::vector<std::vector<int>> run_tests(const std::vector<double>& x, double center,
                                        const std::vector<double>& sigma,
                                        const std::set<int>& rules) {
  // A sigma list of the wrong length becomes all NaN: the zone tests then find nothing, while
  // tests 2, 3 and 4 still run.
  std::vector<double> s = sigma;
  if (s.size() != x.size()) {
    s.assign(x.size(), std::numeric_limits<double>::quiet_NaN());
  }
  return run_tests(x, std::vector<double>(x.size(), center), s, rules);
}

// centers must be as long as x, since it is indexed without a check. Tests are tried in number
// order, which keeps each point's list ascending.
std::vector<std::vector<int>> run_tests(const std::vector<double>& x, const std::vector<double>& centers,
                                        const std::vector<double>& sigma, const std::set<int>& rules) {
  const size_t count = x.size();
  std::vector<std::vector<int>> out(count);
  const bool zones = sigma.size() == count;
  std::vector<double> z(count, 0.0);
  if (zones) {
    for (size_t i = 0; i < count; ++i) {
      // NaN is carried into z on purpose: every comparison with it is false, so the point is
      // neither beyond a limit nor within 1 sigma, and it interrupts the runs of tests 7 and 8.
      z[i] = std::isnan(sigma[i]) ? sigma[i] : zone(x[i], centers[i], sigma[i]);
    }
  }
  const auto side_of = [&](size_t j) { return side(x[j], centers[j]); };
  const auto on = [&rules](int r) { return rules.count(r) > 0; };
  // All of the `len` points ending at i satisfy pred(j).
  const auto run = [](size_t i, size_t len, auto pred) {
    // Too few points so far. The check also keeps the unsigned i + 1 - len from wrapping; for len
    // 9 the first full window is at i = 8, starting at j = 0.
    if (i + 1 < len) {
      return false;
    }
    for (size_t j = i + 1 - len; j <= i; ++j) {
      if (!pred(j)) {
        return false;
      }
    }
    return true;
  };
  // At least `need` of the `len` points ending at i lie beyond `limit` on
  // point i's side, point i among them.
  const auto k_of_m = [&](size_t i, size_t len, size_t need, double limit) {
    if (i + 1 < len) {
      return false;
    }
    // The last point sets the side. With limit 2, z = 2.3, -0.5, 2.1 gives two hits and completes
    // test 5, but 2.3, 2.1, 0.5 stops here because the last point is inside.
    const int s = z[i] > limit ? 1 : (z[i] < -limit ? -1 : 0);
    if (s == 0) {
      return false;
    }
    size_t hits = 0;
    for (size_t j = i + 1 - len; j <= i; ++j) {
      if ((s > 0 && z[j] > limit) || (s < 0 && z[j] < -limit)) {
        ++hits;
      }
    }
    return hits >= need;
  };

  for (size_t i = 0; i < count; ++i) {
    std::vector<int>& r = out[i];
    if (zones && on(1) && std::fabs(z[i]) > 3.0) {
      r.push_back(1);
    }
    if (on(2)) {
      const int s = side_of(i);
      // Without the s != 0 condition, nine points lying on the centre would count as a run.
      if (s != 0 && run(i, 9, [&](size_t j) { return side_of(j) == s; })) {
        r.push_back(2);
      }
    }
    if (on(3) && i >= 5) {
      // Six points: five steps, all up or all down.
      bool up_all = true;
      bool down_all = true;
      for (size_t j = i - 5; j < i; ++j) {
        // Strict comparisons: two equal neighbours end both a rise and a fall.
        up_all = up_all && x[j + 1] > x[j];
        down_all = down_all && x[j + 1] < x[j];
      }
      if (up_all || down_all) {
        r.push_back(3);
      }
    }
    if (on(4) && i >= 13) {
      // Fourteen points: thirteen steps, each turning the other way.
      bool alternating = true;
      // j stops at i - 2 because x[j + 2] is read, so the thirteen steps are compared as twelve
      // neighbouring pairs. A step of 0 breaks the alternation.
      for (size_t j = i - 13; j + 1 < i && alternating; ++j) {
        const double a = x[j + 1] - x[j];
        const double b = x[j + 2] - x[j + 1];
        alternating = (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0);
      }
      if (alternating) {
        r.push_back(4);
      }
    }
    if (zones && on(5) && k_of_m(i, 3, 2, 2.0)) {
      r.push_back(5);
    }
    if (zones && on(6) && k_of_m(i, 5, 4, 1.0)) {
      r.push_back(6);
    }
    if (zones && on(7) && run(i, 15, [&](size_t j) { return std::fabs(z[j]) < 1.0; })) {
      r.push_back(7);
    }
    if (zones && on(8) && run(i, 8, [&](size_t j) { return std::fabs(z[j]) > 1.0; })) {
      r.push_back(8);
    }
  }
  return out;
}

Capability capability(const std::vector<double>& values, const std::optional<double>& center,
                      const std::optional<double>& sigma_within, const std::optional<double>& usl,
                      const std::optional<double>& lsl) {
  Capability c;
  c.usl = usl;
  c.lsl = lsl;
  // The deviation below divides by n - 1, so it needs two values. The limits are already copied
  // and are returned even then.
  if (values.size() < 2) {
    return c;
  }
  const double m = mean(values);
  double ss = 0.0;
  for (double v : values) {
    ss += (v - m) * (v - m);
  }
  const double s = std::sqrt(ss / static_cast<double>(values.size() - 1));

  // (Cp, Cpk) of a centre and a sigma; nothing for a sigma of 0.
  const auto indices = [&](const std::optional<double>& mid, const std::optional<double>& sigma,
                           std::optional<double>& p, std::optional<double>& pk) {
    if (!mid || !sigma || !(*sigma > 0.0)) {
      return;
    }
    if (usl && lsl) {
      // With limits 9.4 and 10.6, centre 10.1 and sigma 0.1, p is 1.2 / 0.6 = 2.0 and pk is 0.5 /
      // 0.3 = 1.67, taken from the nearer limit.
      p = (*usl - *lsl) / (6.0 * *sigma);
      pk = std::min(*usl - *mid, *mid - *lsl) / (3.0 * *sigma);
    } else if (usl) {
      pk = (*usl - *mid) / (3.0 * *sigma);
    } else if (lsl) {
      pk = (*mid - *lsl) / (3.0 * *sigma);
    }
  };
  // The same formulas serve both pairs: the chart's centre and within-sample sigma give Cp and
  // Cpk, the overall mean and deviation give Pp and Ppk.
  indices(center, sigma_within, c.cp, c.cpk);
  indices(m, s, c.pp, c.ppk);
  return c;
}

const FixedLimits* limits_in_force(const std::vector<FixedLimits>& sets, ChartType type, const QString& measure_dt) {
  const FixedLimits* in_force = nullptr;
  for (const FixedLimits& s : sets) {
    // Text comparison matches time order because the format runs from year down to second. The
    // last set that has started wins.
    if (s.effective_from <= measure_dt) {
      in_force = &s;
    }
  }
  // Type and end are tested on the latest started set only, so an ended set or one of another type
  // does not bring an earlier one back. A set holds at its exact start but no longer at its exact
  // end.
  if (!in_force || in_force->type != type || (!in_force->ended_at.isEmpty() && in_force->ended_at <= measure_dt)) {
    return nullptr;
  }
  // Points into the caller's vector and is valid only as long as that vector is unchanged.
  return in_force;
}

Chart compute(ChartType type, const std::vector<SampleInput>& samples,
              const std::optional<double>& usl, const std::optional<double>& lsl,
              const std::set<int>& rules, const std::vector<FixedLimits>& sets) {
  Chart chart;
  chart.type = type;
  std::vector<double> individual;
  for (const SampleInput& s : samples) {
    Point p;
    p.group_id = s.group_id;
    p.measure_dt = s.measure_dt;
    if (type == ChartType::IMR) {
      // A skipped sample leaves no gap: the next moving range is taken against the last point
      // kept.
      if (!s.rep_val) {
        continue;
      }
      p.x = *s.rep_val;
      individual.push_back(*s.rep_val);
    } else {
      if (s.values.empty()) {
        continue;
      }
      p.n = static_cast<int>(s.values.size());
      p.x = mean(s.values);
      // A subgroup of one value has no range; it counts towards the centre but not towards sigma.
      if (p.n >= 2) {
        const auto [lo, hi] = std::minmax_element(s.values.begin(), s.values.end());
        p.r = *hi - *lo;
      }
      individual.insert(individual.end(), s.values.begin(), s.values.end());
    }
    chart.points.push_back(p);
  }
  chart.value_count = static_cast<int>(individual.size());
  // Returning here keeps mean from dividing by zero and guarantees a centre for the code below.
  if (chart.points.empty()) {
    chart.capability = capability(individual, std::nullopt, std::nullopt, usl, lsl);
    return chart;
  }

  std::vector<double> x;
  for (const Point& p : chart.points) {
    x.push_back(p.x);
  }
  // The grand mean Σnᵢx̄ᵢ / Σnᵢ: each subgroup weighs with its size (the
  // plain mean of x̄ᵢ when all sizes are equal, and on an I chart).
  chart.center = type == ChartType::IMR ? mean(x) : mean(individual);

  // Ranges and the within-sample sigma.
  std::vector<double> ranges;
  if (type == ChartType::IMR) {
    for (size_t i = 1; i < chart.points.size(); ++i) {
      chart.points[i].r = std::fabs(x[i] - x[i - 1]);
      ranges.push_back(*chart.points[i].r);
    }
    if (!ranges.empty()) {
      chart.r_center = mean(ranges);
      chart.sigma_within = *chart.r_center / kMrD2;
    }
  } else {
    std::vector<double> scaled;
    for (const Point& p : chart.points) {
      if (p.r) {
        ranges.push_back(*p.r);
        // Each range is scaled by its own size before averaging: ranges 1.128 (n = 2) and 4.652 (n
        // = 5) become 1 and 2, so sigma is 1.5.
        scaled.push_back(*p.r / d2(p.n));
      }
    }
    if (!ranges.empty()) {
      chart.r_center = mean(ranges);
      chart.sigma_within = mean(scaled);
    }
  }

  // Each point's limits: from the set in force at its time, else the window's.
  std::vector<double> centers;
  std::vector<double> sigma;
  for (Point& p : chart.points) {
    const FixedLimits* fixed = limits_in_force(sets, type, p.measure_dt);
    const std::optional<double> center = fixed ? std::optional<double>(fixed->center) : chart.center;
    const std::optional<double> sw = fixed ? std::optional<double>(fixed->sigma_within) : chart.sigma_within;
    const std::optional<double> r_center = fixed ? fixed->r_center : chart.r_center;
    if (fixed) {
      p.limit_set = fixed->set_id;
    }
    p.cl = center;
    centers.push_back(*center);
    if (!sw) {
      // No sigma exists when the window has no range, as with a single I-MR point. The NaN keeps
      // this list aligned with the points; the point keeps its centre but gets no limits.
      sigma.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    const double sp = *sw / std::sqrt(static_cast<double>(p.n));
    sigma.push_back(sp);
    p.ucl = *center + 3.0 * sp;
    p.lcl = *center - 3.0 * sp;
    if (type == ChartType::IMR) {
      // A fixed set without a range centre gets one from its own sigma, not from the window.
      const double mr = r_center ? *r_center : kMrD2 * *sw;
      p.r_ucl = kMrD4 * mr;
      p.r_lcl = 0.0;
      p.r_cl = mr;
    } else if (p.n >= 2) {
      p.r_ucl = d4_factor(p.n) * d2(p.n) * *sw;
      p.r_lcl = d3_factor(p.n) * d2(p.n) * *sw;
      p.r_cl = d2(p.n) * *sw;
    }
  }
  const auto flags = run_tests(x, centers, sigma, rules);
  for (size_t i = 0; i < chart.points.size(); ++i) {
    chart.points[i].rules = flags[i];
  }
  // Capability uses the window's own centre and sigma, even when points were judged against fixed
  // limits.
  chart.capability = capability(individual, chart.center, chart.sigma_within, usl, lsl);
  return chart;
}

}  // namespace spc_stats
