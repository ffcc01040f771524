/*
 * Turns a finished Report into one HTML page by appending pieces of markup to a string. render()
 * lays out the sections in reading order and calls a helper for each chart and for the tables of
 * sums of squares, components and raw values. The charts share Plot, which picks a rounded y scale
 * once and then maps values to pixels; each chart opens its svg element through it, adds shapes
 * and closes the element itself. The main statistics come ready from the report, while category
 * means, ranges and control limits are worked out here from the raw values. Nothing is kept
 * between calls.
 */
#include "stats/gage_rr_html.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gage_rr_html {

namespace ga = gage_rr_analysis;
using gage_rr_report::num;
using gage_rr_report::p_value;
using gage_rr_report::pct;

namespace {

// The number of entries has to match the modulus in color(), which wraps the index at ten.
const char* const PALETTE[] = {"#1a237e", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a",
                               "#00838f", "#5d4037", "#ad1457", "#455a64", "#9e9d24"};

// Operators beyond the tenth reuse the colours from the start, so operator 10 looks like operator
// 0. The index must not be negative, because % keeps the sign.
QString color(int i) { return QLatin1String(PALETTE[i % 10]); }

// For plain text that goes into markup. Strings that already hold entities, such as the row names
// given to component_row(), must not pass through it, or the entities would show up as text.
QString esc(const QString& s) { return s.toHtmlEscaped(); }

// One decimal is enough for a pixel position and keeps the SVG short. QString::number writes a
// point as the decimal sign in any locale, which SVG coordinates need.
QString f1(double v) { return QString::number(v, 'f', 1); }

// Control-chart constants for subgroups of n = 2..10.
std::optional<double> a2(int n) {
  // Indexed by n - 2, so three trials use A2[1] = 1.023. The subgroup here is one operator's
  // repeated trials on one part.
  static const double A2[] = {1.880, 1.023, 0.729, 0.577, 0.483, 0.419, 0.373, 0.337, 0.308};
  // Outside 2 to 10 there is no constant, and control_chart() then draws the centre line without
  // limits.
  return n >= 2 && n <= 10 ? std::optional<double>(A2[n - 2]) : std::nullopt;
}
// The factor is zero up to n = 6, which puts the lower limit of the R chart at zero; the first
// positive value, 0.076, belongs to n = 7.
std::optional<double> d3(int n) {
  static const double D3[] = {0, 0, 0, 0, 0, 0.076, 0.136, 0.184, 0.223};
  return n >= 2 && n <= 10 ? std::optional<double>(D3[n - 2]) : std::nullopt;
}
// Covers the same range of n as d3(). control_chart() relies on that: it tests d4() and then
// dereferences both.
std::optional<double> d4(int n) {
  static const double D4[] = {3.267, 2.574, 2.282, 2.114, 2.004, 1.924, 1.864, 1.816, 1.777};
  return n >= 2 && n <= 10 ? std::optional<double>(D4[n - 2]) : std::nullopt;
}

// A plot area with a linear y axis and ticks at round steps.
struct Plot {
  int w = 860;
  int h = 300;
  // Room for the tick labels, which end 6 px to the left of the axis.
  int left = 64;
  // May be changed after construction, since the y scale does not depend on it, but before
  // inner_w(), open() or hline() is called, because they read it.
  int right = 16;
  int top = 16;
  int bottom = 44;
  // The constructor replaces these three. Afterwards y0 and y1 are the ends of the axis, rounded
  // outwards to multiples of step, and y1 is greater than y0.
  double y0 = 0.0;
  double y1 = 1.0;
  double step = 0.1;

  // Aims at about five intervals and widens the range to whole steps. For 9.97 to 10.03 the raw
  // step is 0.012, the step becomes 0.02 and the axis runs from 9.96 to 10.04.
  Plot(int width, int height, double lo, double hi) : w(width), h(height) {
    // A span too narrow for a tick step that moves a double (a study whose
    // values are all the same, give or take rounding) gets a unit around it.
    const double scale = std::max({1.0, std::fabs(lo), std::fabs(hi)});
    // Written as a negated comparison so that NaN also ends up here, as comparisons with NaN are
    // false. An infinite end does too, because the scale is then infinite as well.
    if (!(hi - lo > scale * 1e-9)) {
      // Equal values of 5 give an axis from 4 to 6. When the sum is not finite the centre falls
      // back to 0, giving -1 to 1.
      const double mid = std::isfinite(lo + hi) ? (lo + hi) / 2.0 : 0.0;
      lo = mid - 1.0;
      hi = mid + 1.0;
    }
    // From 0 to 100 the raw step is 20 and its power of ten is 10; the factor 1 is too small, 2
    // fits, and the step is 20.
    const double raw = (hi - lo) / 5.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    step = mag;
    // The factors must stay in ascending order, because the first one that reaches the raw step
    // wins. The 10 at the end covers raw steps above five times the power of ten.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
      if (m * mag >= raw) {
        step = m * mag;
        break;
      }
    }
    y0 = std::floor(lo / step) * step;
    y1 = std::ceil(hi / step) * step;
    // y() divides by y1 - y0, so the range is held at one step or more.
    if (y1 - y0 < step) {
      y1 = y0 + step;
    }
  }
  double inner_w() const { return w - left - right; }
  // SVG counts y downwards, so y1 lands at the top margin and y0 at h - bottom. With h = 300 and a
  // range of 0 to 100, the value 50 gives 16 + 240 × 0.5 = 136. Values outside the range are not
  // clipped.
  double y(double v) const { return top + (h - top - bottom) * (y1 - v) / (y1 - y0); }
  // Returns the opening svg tag, the grid with its tick labels and the two axes. The element is
  // left open, so the caller adds its shapes and then the closing tag. Shapes added later are
  // painted over the grid.
  QString open(const QString& label) const {
    // arg() replaces every occurrence of the lowest marker, so width and height fill both the
    // attributes and the viewBox. The viewBox lets the style sheet shrink the chart without
    // distorting it.
    QString s = QStringLiteral("<svg width='%1' height='%2' viewBox='0 0 %1 %2' "
                               "role='img' aria-label='%3'>")
                    .arg(w)
                    .arg(h)
                    .arg(esc(label));
    // At most a few dozen ticks, whatever the numbers.
    for (int i = 0; i <= 60 && y0 + i * step <= y1 + step / 2; ++i) {
      // Computed from the index rather than by repeated addition, so rounding errors do not pile
      // up. The half step of slack in the loop condition keeps the top tick when the product lands
      // slightly above y1.
      const double t = y0 + i * step;
      const double yy = y(t);
      // A tick that should be zero can come out as a tiny remainder, which num() would print with
      // an exponent; below a billionth of a step it is shown as 0.
      s += QStringLiteral("<line x1='%1' y1='%2' x2='%3' y2='%2' stroke='#eceff1'/>"
                          "<text x='%4' y='%5' font-size='11' text-anchor='end' fill='#546e7a'>%6</text>")
               .arg(left)
               .arg(f1(yy))
               .arg(w - right)
               .arg(left - 6)
               .arg(f1(yy + 4))
               .arg(num(std::fabs(t) < step * 1e-9 ? 0.0 : t, 4));
    }
    s += QStringLiteral("<line x1='%1' y1='%2' x2='%1' y2='%3' stroke='#90a4ae'/>"
                        "<line x1='%1' y1='%3' x2='%4' y2='%3' stroke='#90a4ae'/>")
             .arg(left)
             .arg(top)
             .arg(f1(y(y0)))
             .arg(w - right);
    return s;
  }
  // A horizontal line; its label goes in the right margin at label_y.
  QString hline(double v, const QString& stroke, bool dashed, const QString& label, double label_y) const {
    // The line sits at the value's own height while the label may be moved away from it, so that
    // neighbouring labels do not overlap. The 3.5 px push the text baseline down to centre the
    // label on label_y. The text starts 6 px right of the plot area and needs a wider right margin
    // than the default.
    return QStringLiteral("<line x1='%1' y1='%2' x2='%3' y2='%2' stroke='%4' stroke-width='1.2'%5/>"
                          "<text x='%6' y='%7' font-size='10' fill='%4'>%8</text>")
        .arg(left)
        .arg(f1(y(v)))
        .arg(w - right)
        .arg(stroke, dashed ? QStringLiteral(" stroke-dasharray='5 4'") : QString())
        .arg(w - right + 6)
        .arg(f1(label_y + 3.5))
        .arg(esc(label));
  }
};

QString xlabel(double x, double y, const QString& text, int size = 11) {
  return QStringLiteral("<text x='%1' y='%2' font-size='%3' text-anchor='middle' fill='#37474f'>%4</text>")
      .arg(f1(x))
      .arg(f1(y))
      .arg(size)
      .arg(esc(text));
}

// The default opacity lets overlapping points show up as darker spots.
QString dot(double x, double y, const QString& fill, double r = 3.2, double opacity = 0.75) {
  return QStringLiteral("<circle cx='%1' cy='%2' r='%3' fill='%4' fill-opacity='%5'/>")
      .arg(f1(x))
      .arg(f1(y))
      .arg(r)
      .arg(fill)
      .arg(opacity);
}

// Expects points already formatted as "x,y" in pixels, in drawing order.
QString polyline(const QStringList& points, const QString& stroke, double width = 1.6) {
  return QStringLiteral("<polyline points='%1' fill='none' stroke='%2' stroke-width='%3'/>")
      .arg(points.join(QLatin1Char(' ')), stroke)
      .arg(width);
}

// Plain HTML, to be appended after the closing svg tag. Names are matched to colours by position,
// so colors needs at least as many entries as names.
QString legend(const QStringList& names, const QStringList& colors) {
  QString s = QStringLiteral("<div class='legend'>");
  for (int i = 0; i < names.size(); ++i) {
    s += QStringLiteral("<span><i style='background:%1'></i>%2</span>").arg(colors[i], esc(names[i]));
  }
  return s + QStringLiteral("</div>");
}

// o is the position in input.operators, which is also the operator index that build() uses for the
// values. Falls back to the ID when the name is empty. The result is not escaped yet.
QString operator_name(const gage_rr_report::Report& r, int o) {
  const auto& op = r.input.operators[o];
  return op.operator_name.isEmpty() ? op.operator_id : op.operator_name;
}

// Draws one group of bars for each of four components, with one bar per percentage.
QString components_chart(const gage_rr_report::Report& r) {
  const ga::Components& c = r.result.components;
  struct Group {
    QString name;
    // Points into the report, which outlives this function; nothing is copied or owned.
    const ga::Component* k;
  };
  const std::vector<Group> groups = {{QStringLiteral("Gage R&R"), &c.grr},
                                     {QStringLiteral("반복성"), &c.repeatability},
                                     {QStringLiteral("재현성"), &c.reproducibility},
                                     {QStringLiteral("부품간"), &c.part}};
  // Whether there is a tolerance percentage is decided by the GRR component for the whole chart,
  // so the groups have the same number of bars.
  const bool tol = c.grr.pct_tolerance.has_value();
  // The axis reaches at least 100, and further when a percentage is larger, as a share of a narrow
  // tolerance can be.
  double hi = 100.0;
  for (const Group& g : groups) {
    hi = std::max({hi, g.k->pct_study_var.value_or(0.0), g.k->pct_tolerance.value_or(0.0)});
  }
  Plot p(860, 300, 0.0, hi);
  QString s = p.open(QStringLiteral("변동 성분"));
  const int series = tol ? 3 : 2;
  const double gw = p.inner_w() / groups.size();
  // The plot is 780 px wide, so each of the four groups gets 195 px. Three series give 195 × 0.7 /
  // 3 = 45.5 px per bar; two would give 68.25 and are capped at 46.
  const double bw = std::min(46.0, gw * 0.7 / series);
  const QStringList colors{QStringLiteral("#1a237e"), QStringLiteral("#43a047"), QStringLiteral("#fb8c00")};
  for (size_t i = 0; i < groups.size(); ++i) {
    const double cx = p.left + gw * (i + 0.5);
    const std::optional<double> vals[] = {groups[i].k->pct_contribution, groups[i].k->pct_study_var,
                                          groups[i].k->pct_tolerance};
    for (int j = 0; j < series; ++j) {
      // A missing percentage is drawn as a bar of no height labelled 0.0.
      const double v = vals[j].value_or(0.0);
      const double x = cx - bw * series / 2.0 + bw * j;
      // The height is measured from the value 0, which is the bottom of the axis because the plot
      // was built with a lower end of 0. Taking 1 px off either side leaves a gap of 2 px between
      // bars.
      s += QStringLiteral("<rect x='%1' y='%2' width='%3' height='%4' fill='%5'/>"
                          "<text x='%6' y='%7' font-size='10' text-anchor='middle' fill='#263238'>%8</text>")
               .arg(f1(x + 1))
               .arg(f1(p.y(v)))
               .arg(f1(bw - 2))
               .arg(f1(p.y(0) - p.y(v)))
               .arg(colors[j])
               .arg(f1(x + bw / 2))
               .arg(f1(p.y(v) - 3))
               .arg(QString::number(v, 'f', 1));
    }
    s += xlabel(cx, p.h - p.bottom + 18, groups[i].name, 12);
  }
  s += QStringLiteral("</svg>");
  QStringList names{QStringLiteral("% 기여"), QStringLiteral("% 연구변동")};
  if (tol) {
    names << QStringLiteral("% 공차");
  }
  // Cuts the colour list to the series that were drawn, so that it matches names.
  return s + legend(names, colors.mid(0, series));
}

// Values against categories (parts or operators), coloured by operator,
// with the category means joined.
QString values_chart(const gage_rr_report::Report& r, bool by_part) {
  const ga::StudyValues& v = r.values;
  // Both iterators are dereferenced for the axis, so the study must hold at least one value.
  const auto [mn, mx] = std::minmax_element(v.values.begin(), v.values.end());
  Plot p(860, 280, *mn, *mx);
  QString s = p.open(by_part ? QStringLiteral("부품별 측정값") : QStringLiteral("측정자별 측정값"));
  const int cats = by_part ? v.parts : v.operators;
  const double cw = p.inner_w() / cats;
  QStringList mean_points;
  for (int c = 0; c < cats; ++c) {
    const double cx = p.left + cw * (c + 0.5);
    double sum = 0.0;
    int n = 0;
    for (int o = 0; o < v.operators; ++o) {
      for (int pt = 0; pt < v.parts; ++pt) {
        // Goes through the whole grid and keeps the cells of category c: one part across the
        // operators, or one operator across the parts.
        if ((by_part ? pt : o) != c) {
          continue;
        }
        // The offsets are centred on the category. By part, with 3 operators and 10 parts, a
        // category is 78 px wide and the operators sit at -8, 0 and 8 px. By operator the same
        // study spreads the parts 3 px apart, from -13.5 to 13.5.
        for (int t = 0; t < v.trials; ++t) {
          // Spread the operators a little so that equal values stay visible.
          const double jitter = by_part ? (o - (v.operators - 1) / 2.0) * std::min(8.0, cw / (v.operators + 2))
                                        : (pt - (v.parts - 1) / 2.0) * std::min(3.0, cw * 0.6 / v.parts);
          s += dot(cx + jitter, p.y(v.value(o, pt, t)), color(o));
          sum += v.value(o, pt, t);
          ++n;
        }
      }
    }
    const double mean = sum / n;
    mean_points << QStringLiteral("%1,%2").arg(f1(cx), f1(p.y(mean)));
    // A 10 px square centred on the mean, added after the category's dots so that it is painted on
    // top of them.
    s += QStringLiteral("<rect x='%1' y='%2' width='10' height='10' fill='white' stroke='#263238' "
                        "stroke-width='1.5'/>")
             .arg(f1(cx - 5))
             .arg(f1(p.y(mean) - 5));
    s += xlabel(cx, p.h - p.bottom + 18, by_part ? QString::number(c + 1) : operator_name(r, c));
  }
  // The points were gathered in category order, so the line runs from left to right.
  s += polyline(mean_points, QStringLiteral("#263238"), 1.2);
  s += xlabel(p.left + p.inner_w() / 2, p.h - 6, by_part ? QStringLiteral("부품") : QStringLiteral("측정자"));
  s += QStringLiteral("</svg>");
  QStringList names;
  QStringList colors;
  for (int o = 0; o < v.operators; ++o) {
    names << operator_name(r, o);
    colors << color(o);
  }
  names << QStringLiteral("평균 (□)");
  colors << QStringLiteral("#263238");
  return s + legend(names, colors);
}

// X̄ (ranges false) or R chart: one panel per operator, parts along x.
QString control_chart(const gage_rr_report::Report& r, bool ranges) {
  const ga::StudyValues& v = r.values;
  // Holds one entry per operator and part, operator by operator, which the drawing loop relies on
  // when it computes o * parts + pt.
  std::vector<double> points;
  double grand = 0.0;
  double rbar = 0.0;
  for (int o = 0; o < v.operators; ++o) {
    for (int pt = 0; pt < v.parts; ++pt) {
      double sum = 0.0;
      double lo = v.value(o, pt, 0);
      double hi = lo;
      for (int t = 0; t < v.trials; ++t) {
        sum += v.value(o, pt, t);
        lo = std::min(lo, v.value(o, pt, t));
        hi = std::max(hi, v.value(o, pt, t));
      }
      // The cell's range or its mean, depending on the chart. The mean range is needed for both
      // charts, because the X̄ limits are built from it too.
      points.push_back(ranges ? hi - lo : sum / v.trials);
      // Dividing each cell's share here makes the sums end up as averages. Two cells holding 1, 3
      // and 2, 4 give a grand mean of 4/4 + 6/4 = 2.5 and a mean range of 2/2 + 2/2 = 2.
      grand += sum / v.values.size();
      rbar += (hi - lo) / (v.operators * v.parts);
    }
  }
  double center = ranges ? rbar : grand;
  // Both limits are set together or not at all, so the code below tests ucl and then dereferences
  // lcl as well.
  std::optional<double> ucl;
  std::optional<double> lcl;
  // With two trials and a mean range of 2, the upper limit is 3.267 × 2 = 6.534 and the lower one
  // is 0.
  if (ranges && d4(v.trials)) {
    ucl = *d4(v.trials) * rbar;
    lcl = *d3(v.trials) * rbar;
  } else if (!ranges && a2(v.trials)) {
    // With two trials, a grand mean of 2.5 and a mean range of 2, the limits are 2.5 ± 1.880 × 2,
    // that is -1.26 and 6.26.
    ucl = grand + *a2(v.trials) * rbar;
    lcl = grand - *a2(v.trials) * rbar;
  }
  double lo = *std::min_element(points.begin(), points.end());
  double hi = *std::max_element(points.begin(), points.end());
  // Limits can lie outside the plotted points, so the axis is widened to keep them in view.
  if (ucl) {
    lo = std::min(lo, *lcl);
    hi = std::max(hi, *ucl);
  }
  // A range cannot be negative, so zero is the natural floor of the R chart.
  if (ranges) {
    lo = 0.0;
  }
  Plot p(860, 260, lo, hi);
  // Has to come before open() and inner_w(), which use the margin for the grid and the panel
  // width.
  p.right = 96;  // room for the line labels
  QString s = p.open(ranges ? QStringLiteral("R 관리도") : QStringLiteral("X̄ 관리도"));
  // The plot is 860 - 64 - 96 = 700 px wide and is shared equally among the operators.
  const double panel = p.inner_w() / v.operators;
  for (int o = 0; o < v.operators; ++o) {
    const double x0 = p.left + panel * o;
    if (o > 0) {
      s += QStringLiteral("<line x1='%1' y1='%2' x2='%1' y2='%3' stroke='#cfd8dc'/>")
               .arg(f1(x0))
               .arg(p.top)
               .arg(f1(p.y(p.y0)));
    }
    QStringList line;
    for (int pt = 0; pt < v.parts; ++pt) {
      const double x = x0 + panel * (pt + 0.5) / v.parts;
      const double val = points[static_cast<size_t>(o * v.parts + pt)];
      // A point exactly on a limit counts as inside. Without limits no point is marked.
      const bool out = ucl && (val > *ucl || val < *lcl);
      line << QStringLiteral("%1,%2").arg(f1(x), f1(p.y(val)));
      s += dot(x, p.y(val), out ? QStringLiteral("#d50000") : color(o), out ? 4.0 : 3.0, 1.0);
    }
    // One line per operator, so that the last part of one panel is not joined to the first part of
    // the next.
    s += polyline(line, color(o), 1.2);
    s += xlabel(x0 + panel / 2, p.h - p.bottom + 18, operator_name(r, o));
  }
  // Labels top to bottom, at least 12 px apart so that close limits stay
  // readable.
  const double label_gap = 12.0;
  const double center_y = p.y(center);
  if (ucl) {
    // A smaller y is higher on the page, so min() moves this label up and max() moves the lower
    // one down. With the centre at 120, an upper limit at 115 gets its label at 108 and a lower
    // one at 123 gets 132; the lines themselves stay where they belong.
    const double ucl_y = std::min(p.y(*ucl), center_y - label_gap);
    s += p.hline(*ucl, QStringLiteral("#c62828"), true, QStringLiteral("UCL %1").arg(num(*ucl, 4)), ucl_y);
    // On the R chart a lower limit of zero would coincide with the x axis, so it is left out.
    if (!ranges || *lcl > 0.0) {
      const double lcl_y = std::max(p.y(*lcl), center_y + label_gap);
      s += p.hline(*lcl, QStringLiteral("#c62828"), true, QStringLiteral("LCL %1").arg(num(*lcl, 4)), lcl_y);
    }
  }
  s += p.hline(center, QStringLiteral("#2e7d32"), false,
               QStringLiteral("%1 %2").arg(ranges ? QStringLiteral("R̄") : QStringLiteral("X̿"), num(center, 4)),
               center_y);
  s += xlabel(p.left + p.inner_w() / 2, p.h - 6, QStringLiteral("측정자별 부품 1 ~ %1").arg(v.parts));
  return s + QStringLiteral("</svg>");
}

// pooled changes just the wording of the repeatability row; the numbers are taken from rows as
// they are.
QString anova_table(const std::vector<ga::AnovaRow>& rows, bool pooled) {
  QString s = QStringLiteral(
      "<table><thead><tr><th>요인</th><th>자유도</th><th>제곱합</th><th>평균제곱</th><th>F</th><th>p</th></tr>"
      "</thead><tbody>");
  for (const ga::AnovaRow& row : rows) {
    QString name;
    switch (row.source) {
      case ga::Source::Part:
        name = QStringLiteral("부품");
        break;
      case ga::Source::Operator:
        name = QStringLiteral("측정자");
        break;
      case ga::Source::PartXOperator:
        name = QStringLiteral("부품 × 측정자");
        break;
      case ga::Source::Repeatability:
        name = pooled ? QStringLiteral("반복성 (상호작용 포함)") : QStringLiteral("반복성");
        break;
      case ga::Source::Total:
        name = QStringLiteral("합계");
        break;
    }
    // Rows without a mean square or an F value get empty cells, and p is left blank whenever F is.
    // The arg() calls are chained because the form that takes several strings at once does not
    // accept the integer df; markers are filled from the lowest number up.
    s += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
             .arg(row.source == ga::Source::Total ? QStringLiteral(" class='sum'") : QString(), name)
             .arg(row.df)
             .arg(num(row.ss), row.ms ? num(*row.ms) : QString(), row.f ? num(*row.f, 5) : QString(),
                  row.f ? p_value(row.p) : QString());
  }
  return s + QStringLiteral("</tbody></table>");
}

// name is inserted as markup, because callers indent it with entities, so it is meant for fixed
// strings and not for text from the study. strong gives the row the style of a total.
QString component_row(const QString& name, const ga::Component& k, bool strong = false) {
  return QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td></tr>")
      .arg(strong ? QStringLiteral(" class='sum'") : QString(), name, num(k.variance, 5), num(k.sd, 5),
           num(k.study_var, 5), pct(k.pct_contribution), pct(k.pct_study_var), pct(k.pct_tolerance));
}

QString values_table(const gage_rr_report::Report& r) {
  const ga::StudyValues& v = r.values;
  // One number of decimals for the whole table: the most any value needs.
  int decimals = 0;
  // Counts back over trailing zeros at six decimals, so finer digits are rounded away. 2.35
  // becomes "2.350000" and d drops from 6 to 2, where it meets the 5. The scan stops at the
  // maximum found so far, and at zero before it could reach the point.
  for (double x : v.values) {
    const QString t = QString::number(x, 'f', 6);
    int d = 6;
    while (d > decimals && t.at(t.size() - 1 - (6 - d)) == QLatin1Char('0')) {
      --d;
    }
    decimals = std::max(decimals, d);
  }
  QString s = QStringLiteral("<table class='data'><thead><tr><th>측정자</th><th class='c'>반복</th>");
  for (int pt = 0; pt < v.parts; ++pt) {
    s += QStringLiteral("<th>부품 %1</th>").arg(pt + 1);
  }
  s += QStringLiteral("</tr></thead><tbody>");
  for (int o = 0; o < v.operators; ++o) {
    for (int t = 0; t < v.trials; ++t) {
      s += QStringLiteral("<tr>");
      // The operator's cell spans the trial rows, so it is written in the first one and the later
      // rows start with the trial number.
      if (t == 0) {
        s += QStringLiteral("<td rowspan='%1'>%2</td>").arg(v.trials).arg(esc(operator_name(r, o)));
      }
      s += QStringLiteral("<td class='c'>%1</td>").arg(t + 1);
      for (int pt = 0; pt < v.parts; ++pt) {
        s += QStringLiteral("<td>%1</td>").arg(QString::number(v.value(o, pt, t), 'f', decimals));
      }
      s += QStringLiteral("</tr>");
    }
  }
  return s + QStringLiteral("</tbody></table>");
}

// The order of the rules matters. td.c has the same weight as td:first-child and must follow it,
// or the trial number would turn left-aligned in rows where it is the first cell. The
// narrow-screen block must stay last to override the rules above it; there the charts keep their
// full width and the section scrolls. The verdict colours apply when the class names equal the
// strings from verdict_key().
const char* const STYLE = R"(
body{font-family:'Malgun Gothic','맑은 고딕','Noto Sans CJK KR','NanumGothic',sans-serif;margin:0;background:#f5f7fa;color:#212529;}
header{background:linear-gradient(90deg,#1a237e,#283593);color:white;padding:18px 28px;}
header h1{margin:0;font-size:22px;}
header p{margin:4px 0 0;color:#c5cae9;font-size:13px;}
main{max-width:920px;margin:0 auto;padding:18px 20px 30px;}
section{background:white;border:1px solid #cfd8dc;border-radius:8px;padding:14px 18px;margin:0 0 16px;}
h2{font-size:16px;color:#1a237e;margin:0 0 10px;border-bottom:1px solid #cfd8dc;padding-bottom:6px;}
dl{display:grid;grid-template-columns:110px 1fr 110px 1fr;gap:4px 12px;margin:0;font-size:13px;}
dt{color:#666;}dd{margin:0;}
.verdict{border-radius:8px;padding:14px 18px;margin:0 0 16px;color:white;display:flex;flex-wrap:wrap;gap:6px 28px;align-items:center;}
.verdict b,.verdict span{white-space:nowrap;}
.verdict b{font-size:24px;}
.verdict span{font-size:14px;}
.acceptable{background:#2e7d32;}.marginal{background:#ef6c00;}.unacceptable{background:#c62828;}.undetermined{background:#546e7a;}
.note{font-size:12px;color:#555;margin:6px 0 0;}
.proxy{background:#fff3e0;border-left:4px solid #fb8c00;color:#bf360c;font-size:13px;padding:8px 12px;margin:0 0 16px;}
table{border-collapse:collapse;width:100%;font-size:13px;margin:4px 0;}
th{background:#e8eaf6;color:#1a237e;font-weight:bold;}
th,td{border:1px solid #cfd8dc;padding:4px 8px;text-align:right;}
th:first-child,td:first-child{text-align:left;}
tr.sum td{font-weight:bold;background:#fafbff;}
td.c,th.c{text-align:center;}
table.data td,table.data th{padding:3px 5px;font-size:12px;}
.legend{font-size:12px;color:#37474f;margin:2px 0 10px 64px;}
.legend span{margin-right:16px;white-space:nowrap;}
.legend i{display:inline-block;width:11px;height:11px;margin-right:5px;vertical-align:-1px;}
svg{display:block;max-width:100%;height:auto;}
footer{font-size:11px;color:#888;text-align:center;padding:0 0 20px;}
section{overflow-x:auto;}
@media (max-width:600px){
main{padding:12px 8px 24px;}
section{padding:10px 10px;}
dl{grid-template-columns:96px 1fr;}
svg{max-width:none;}
.legend{margin-left:0;}
}
)";

}  // namespace

// Expects a report as build() returns it, with values and result already filled in.
QString render(const gage_rr_report::Report& r, const QString& generated_at) {
  const gage_rr_report::Input& in = r.input;
  const ga::Result& res = r.result;
  const ga::Components& c = res.components;
  const QString verdict_class = QLatin1String(ga::verdict_key(res.verdict));
  QString h;
  // The policy blocks whatever it does not list, so a script or a web font added later would not
  // load. Inline styles must stay allowed for the style element and for the legend's colour
  // swatches. Title and style sheet are filled in by one arg() call, which does not search the
  // inserted text for markers.
  h += QStringLiteral("<!DOCTYPE html>\n<html lang='ko'><head><meta charset='utf-8'>"
                      "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:\">"
                      "<meta name='viewport' content='width=device-width, initial-scale=1'>"
                      "<title>Gage R&amp;R 분석 — %1</title><style>%2</style></head><body>")
           .arg(esc(in.study_code), QString::fromUtf8(STYLE));
  h += QStringLiteral("<header><h1>Gage R&amp;R 분석 보고서</h1><p>%1 · %2</p></header><main>")
           .arg(esc(in.study_code), esc(in.study_name));

  // The per cent signs before GRR and 공차 are plain text, as arg() reacts to a per cent sign
  // followed by a number. pct() returns no sign of its own, so one is added when there is a value
  // and a dash stands alone otherwise.
  h += QStringLiteral("<div class='verdict %1'><b>판정: %2</b><span>%GRR (연구변동) <b>%3</b></span>"
                      "<span>%공차 <b>%4</b></span><span>ndc <b>%5</b></span></div>")
           .arg(verdict_class, gage_rr_report::verdict_text(res.verdict),
                c.grr.pct_study_var ? pct(c.grr.pct_study_var) + QLatin1Char('%') : QStringLiteral("—"),
                c.grr.pct_tolerance ? pct(c.grr.pct_tolerance) + QLatin1Char('%') : QStringLiteral("—"),
                res.ndc ? QString::number(*res.ndc) : QStringLiteral("—"));
  if (res.verdict == ga::Verdict::Undetermined) {
    h += QStringLiteral("<div class='proxy'>%1</div>").arg(esc(gage_rr_report::UNDETERMINED_REASON));
  }
  if (r.proxy_count > 0) {
    QStringList who;
    for (const auto& p : r.proxy_by_operator) {
      who << QStringLiteral("%1 (%2) %3건").arg(esc(p.op.operator_name), esc(p.op.operator_id)).arg(p.count);
    }
    h += QStringLiteral("<div class='proxy'>⚠ 관리자 대리 측정 <b>%1건</b>이 분석에 포함되었습니다: %2</div>")
             .arg(r.proxy_count)
             .arg(who.join(QStringLiteral(", ")));
  }

  QString limits = QStringLiteral("—");
  // One limit is enough for this line, and the other side shows a dash: a USL of 10.5 alone reads
  // "LSL — ~ USL 10.5". The tolerance needs both.
  if (in.usl || in.lsl) {
    limits = QStringLiteral("LSL %1 ~ USL %2")
               .arg(in.lsl ? num(*in.lsl, 10) : QStringLiteral("—"), in.usl ? num(*in.usl, 10) : QStringLiteral("—"));
    if (in.usl && in.lsl) {
      limits += QStringLiteral(" (공차 %1)").arg(num(*in.usl - *in.lsl, 10));
    }
  }
  h += QStringLiteral("<section><h2>스터디</h2><dl><dt>스터디 코드</dt><dd>%1</dd><dt>이름</dt><dd>%2</dd>"
                      "<dt>계측기</dt><dd>%3</dd><dt>단위</dt><dd>%4</dd>"
                      "<dt>설계</dt><dd>측정자 %5 × 부품 %6 × 반복 %7</dd><dt>측정</dt><dd>%8건</dd>"
                      "<dt>규격</dt><dd>%9</dd><dt>측정자</dt><dd>%10</dd></dl></section>")
           .arg(esc(in.study_code), esc(in.study_name),
                esc(in.dev_id.isEmpty() ? QStringLiteral("—")
                                        : in.dev_id + (in.dev_name.isEmpty() ? QString()
                                                                             : QStringLiteral(" (%1)").arg(in.dev_name))),
                esc(in.unit.isEmpty() ? QStringLiteral("—") : in.unit))
           .arg(in.num_operators)
           .arg(in.num_parts)
           .arg(in.num_trials)
           .arg(in.rows.size())
           .arg(esc(limits), [&in] {
             QStringList names;
             for (const auto& o : in.operators) {
               names << QStringLiteral("%1 (%2)").arg(o.operator_name, o.operator_id);
             }
             return esc(names.join(QStringLiteral(", ")));
           }());

  h += QStringLiteral("<section><h2>변동 성분</h2>") + components_chart(r);
  h += QStringLiteral(
      "<table><thead><tr><th>성분</th><th>분산</th><th>표준편차</th><th>연구변동 (6σ)</th><th>% 기여</th>"
      "<th>% 연구변동</th><th>% 공차</th></tr></thead><tbody>");
  h += component_row(QStringLiteral("Gage R&amp;R"), c.grr, true);
  h += component_row(QStringLiteral("&nbsp;&nbsp;반복성 (EV, ANOVA)"), c.repeatability);
  h += component_row(QStringLiteral("&nbsp;&nbsp;재현성 (AV, ANOVA)"), c.reproducibility);
  h += component_row(QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;측정자"), c.operator_);
  // The interaction is optional in the result, and its row is dropped when it is absent.
  if (c.part_x_operator) {
    h += component_row(QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;부품 × 측정자"), *c.part_x_operator);
  }
  h += component_row(QStringLiteral("부품간 (PV)"), c.part);
  h += component_row(QStringLiteral("합계 (TV)"), c.total, true);
  // The thresholds are fixed text here and in to_text(), while the verdict itself comes from the
  // analysis, so a change to the criteria has to be made in these places too. As an example for
  // ndc, σ of 3 for parts and 1 for GRR give ⌊4.23⌋ = 4.
  h += QStringLiteral("</tbody></table><p class='note'>판정 기준: Gage R&amp;R의 % 연구변동 10 미만 적합, "
                      "10 ~ 30 조건부, 30 초과 부적합. ndc = ⌊1.41 × σ<sub>부품</sub> / σ<sub>GRR</sub>⌋."
                      "</p></section>");

  h += QStringLiteral("<section><h2>ANOVA 분석표</h2>");
  // After pooling there are two tables to show: the recalculated one in rows, and full_rows, which
  // still has the interaction as its own line. Otherwise rows is the whole story.
  if (res.anova.interaction_pooled) {
    h += QStringLiteral("<p class='note'>부품 × 측정자 상호작용의 %1 &gt; α %2: 상호작용을 반복성에 "
                        "합쳐 다시 계산했습니다.</p>")
             .arg(gage_rr_report::p_phrase(res.anova.interaction_p))
             .arg(r.alpha_interaction);
    h += anova_table(res.anova.rows, true);
    h += QStringLiteral("<p class='note'>상호작용을 포함한 분석표</p>") +
         anova_table(res.anova.full_rows, false);
  } else {
    h += QStringLiteral("<p class='note'>부품 × 측정자 상호작용의 %1 (α %2): 상호작용을 유지합니다. "
                        "부품과 측정자의 F는 상호작용의 평균제곱에 대한 값입니다.</p>")
             .arg(gage_rr_report::p_phrase(res.anova.interaction_p))
             .arg(r.alpha_interaction);
    h += anova_table(res.anova.rows, false);
  }
  h += QStringLiteral("</section>");

  h += QStringLiteral("<section><h2>평균-범위법</h2>");
  if (res.average_range) {
    const ga::AverageRange& a = *res.average_range;
    // The first arg() call fills %1 to %9 and the second the one that is left. A marker may have
    // two digits, so %10 is not read as %1 followed by a zero.
    h += QStringLiteral(
             "<table><thead><tr><th>EV</th><th>AV</th><th>GRR</th><th>PV</th><th>TV</th><th>%GRR</th><th>ndc</th>"
             "</tr></thead><tbody><tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td>"
             "<td>%7</td></tr></tbody></table><p class='note'>R̿ = %8, X̄<sub>diff</sub> = %9, R<sub>p</sub> = %10</p>")
             .arg(num(a.ev, 5), num(a.av, 5), num(a.grr, 5), num(a.pv, 5), num(a.tv, 5), pct(a.pct_grr),
                  a.ndc ? QString::number(*a.ndc) : QStringLiteral("—"), num(a.r_double_bar, 5), num(a.x_diff, 5))
             .arg(num(a.r_p, 5));
  } else {
    h += QStringLiteral("<p class='note'>이 설계에는 평균-범위법 상수가 없습니다 (반복 2~3, 측정자 2~3, "
                        "부품 2~10).</p>");
  }
  h += QStringLiteral("</section>");

  h += QStringLiteral("<section><h2>부품별 측정값</h2>") + values_chart(r, true) + QStringLiteral("</section>");
  h += QStringLiteral("<section><h2>측정자별 측정값</h2>") + values_chart(r, false) + QStringLiteral("</section>");
  // The limits rest on the spread within cells, that is on repeatability alone, so real
  // differences between parts push the means beyond them. That is why points outside are welcome
  // here, unlike on the R chart below.
  h += QStringLiteral("<section><h2>측정자별 X̄ 관리도</h2>") + control_chart(r, false) +
       QStringLiteral("<p class='note'>부품 간 차이를 잡아내는 측정 시스템이라면 점의 대부분이 관리 한계 밖에 "
                      "있습니다.</p></section>");
  h += QStringLiteral("<section><h2>측정자별 R 관리도</h2>") + control_chart(r, true) +
       QStringLiteral("<p class='note'>관리 한계 밖의 범위는 그 측정자의 반복 측정이 불안정하다는 신호입니다."
                      "</p></section>");
  h += QStringLiteral("<section><h2>측정값</h2>") + values_table(r) + QStringLiteral("</section>");
  h += QStringLiteral("</main><footer>작성 %1</footer></body></html>\n").arg(esc(generated_at));
  return h;
}

}  // namespace gage_rr_html
