/*
 * Draws a control chart as one SVG string with two panels, the values above and the ranges below.
 * render() copies the chart's points into two Panel objects, and draw() fits an axis to everything
 * the panel shows, then adds grid, limits, names, data line and points in that order, since later
 * SVG elements cover earlier ones. Line names are collected while the lines are drawn and placed
 * together afterwards, so they can be moved apart.
 */
#include "relay/web/web_svg_chart.h"

#include "relay/web/web_html.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace web_svg_chart {
namespace {

// Lengths are units of the viewBox, not screen pixels; the browser scales the drawing as a whole.
constexpr double kWidth = 1200;
constexpr double kLeft = 70;
constexpr double kRight = 1110;  // room for the line names on the right

using web_html::esc;

// Maps a value to a height. SVG counts y downwards, so hi lands on top and lo on bottom: with lo
// 0, hi 10, top 24 and bottom 284, the value 5 lies at 154. hi must differ from lo, which
// axis_for() ensures.
struct Axis {
  double lo = 0, hi = 1, top = 0, bottom = 1;
  double y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
};

// Spreads n points evenly from kLeft to kRight: three points lie at 70, 590 and 1110. A single
// point goes to the middle, which also avoids dividing by zero.
double x_at(std::size_t i, std::size_t n) {
  return n <= 1 ? (kLeft + kRight) / 2 : kLeft + (kRight - kLeft) * double(i) / double(n - 1);
}

// QString::number() writes a decimal point whatever the locale; a decimal comma would break the
// coordinates.
QString f1(double v) { return QString::number(v, 'f', 1); }

// Takes the smallest and largest finite value and adds 8 % of the span at each end, so no line
// lies on the border: 10 to 20 becomes 9.2 to 20.8. With no finite value it starts from 0 to 1.
Axis axis_for(const std::vector<double>& values, double top, double bottom) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (double v : values) {
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!std::isfinite(lo)) {
    lo = 0;
    hi = 1;
  }
  double span = hi - lo;
  // Equal values would give an axis of no height. A lone 5 gets a span of 0.5, so the axis runs
  // from 4.96 to 5.04.
  if (span <= 0) {
    span = std::max(std::abs(hi), 1.0) * 0.1;
  }
  // Ranges are never negative: their axis starts at 0 at the lowest.
  return {lo >= 0 ? std::max(0.0, lo - span * 0.08) : lo - span * 0.08, hi + span * 0.08, top, bottom};
}

// A line's name on the right edge, at the height of its line.
struct Label {
  double y;
  QString cls;
  QString text;
};

// The names, moved apart where lines lie close together (a centre line
// near a limit of 0, say), so that none covers another.
QString labels(std::vector<Label> all, double top, double bottom) {
  constexpr double kGap = 14;
  // Both passes compare neighbours only, so the names must be in order of height first. Names at
  // 100, 105 and 108 move to 100, 114 and 128.
  std::sort(all.begin(), all.end(), [](const Label& a, const Label& b) { return a.y < b.y; });
  for (std::size_t i = 1; i < all.size(); ++i) {
    all[i].y = std::max(all[i].y, all[i - 1].y + kGap);
  }
  // Pushed below the panel: shift the whole stack up again.
  if (!all.empty() && all.back().y > bottom) {
    // Starts from the lowest name and pushes the others up. With bottom at 284, names moved to
    // 270, 284 and 298 end at 256, 270 and 284.
    all.back().y = bottom;
    for (std::size_t i = all.size() - 1; i-- > 0;) {
      all[i].y = std::min(all[i].y, all[i + 1].y - kGap);
    }
  }
  QString out;
  for (const Label& l : all) {
    // The 4 units lower the baseline so that the text is roughly centred on its line; a name
    // pushed above the panel is held at its top.
    out += QStringLiteral("<text class=\"lbl %1\" x=\"%2\" y=\"%3\">%4</text>")
               .arg(l.cls, f1(kRight + 6), f1(std::max(l.y, top) + 4), esc(l.text));
  }
  return out;
}

// A horizontal line across the plot, named on the right.
QString hline(const Axis& a, double v, const QString& cls, const QString& name, std::vector<Label>& names) {
  // The name is only recorded here; labels() draws it once the heights of all lines are known.
  const double y = a.y(v);
  names.push_back({y, cls, QStringLiteral("%1 %2").arg(name, web_html::number(v, 3))});
  return QStringLiteral("<line class=\"%1\" x1=\"%2\" x2=\"%3\" y1=\"%4\" y2=\"%4\"/>")
      .arg(cls, f1(kLeft), f1(kRight), f1(y));
}

// A limit that may change from point to point (X̄ with varying n): a step
// line through the points that have one.
QString step_line(const Axis& a, const std::vector<std::optional<double>>& v, const QString& cls) {
  QStringList pts;
  const std::size_t n = v.size();
  // Each limit covers half the spacing on either side of its point. With three points the spacing
  // is 520, so the steps run 70 to 330, 330 to 850 and 850 to 1110. A single point gets the full
  // width.
  const double half = n > 1 ? (kRight - kLeft) / double(n - 1) / 2 : (kRight - kLeft) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (!v[i]) {
      continue;
    }
    const double x = x_at(i, n);
    const double y = a.y(*v[i]);
    // Two corners per point give the flat part, and the polyline joins them to the next step.
    // Clamping keeps the first and last steps inside the plot.
    pts << QStringLiteral("%1,%2").arg(f1(std::max(kLeft, x - half)), f1(y))
        << QStringLiteral("%1,%2").arg(f1(std::min(kRight, x + half)), f1(y));
  }
  if (pts.isEmpty()) {
    return QString();
  }
  return QStringLiteral("<polyline class=\"%1\" points=\"%2\"/>").arg(cls, pts.join(QLatin1Char(' ')));
}

QString axis_ticks(const Axis& a) {
  // As many decimals as a fifth of the span needs, at most four.
  const double step = (a.hi - a.lo) / 4.0;
  // A step of 0.2 gives 2 decimals and a step of 100 gives 0. The clamp is needed because large
  // steps yield a negative number. The logarithm relies on a positive span, as axis_for()
  // provides.
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step))) + 1, 0, 4);
  QString out;
  for (int i = 0; i <= 4; ++i) {
    const double v = a.lo + (a.hi - a.lo) * i / 4.0;
    const double y = a.y(v);
    out += QStringLiteral("<line class=\"grid\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>"
                          "<text class=\"tick\" x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>")
               .arg(f1(kLeft), f1(kRight), f1(y), f1(kLeft - 6), f1(y + 4), QString::number(v, 'f', decimals));
  }
  return out;
}

QString rules_text(const std::vector<int>& rules) {
  QStringList parts;
  for (int r : rules) {
    parts << QStringLiteral("규칙 %1: %2").arg(r).arg(spc_stats::rule_text(r));
  }
  return parts.join(QStringLiteral(", "));
}

// The bare rule numbers for the data-rules attribute; rules_text() words the same list for the
// tooltip.
QString rules_attr(const std::vector<int>& rules) {
  QStringList parts;
  for (int r : rules) {
    parts << QString::number(r);
  }
  return parts.join(QLatin1Char(','));
}

// One panel: values per point, their limits, the centre, optional USL/LSL
// limits; `flag` tells which points are drawn red.
struct Panel {
  QString name;  // "X̄", "I", "R", "MR"
  std::vector<std::optional<double>> values, ucl, lcl;
  std::optional<double> center, usl, lsl;
  bool flags = false;  // the run tests belong to this panel
};

// Needs p.values to run parallel to chart.points, and ucl and lcl to be as long as values, because
// all are read with the same index.
QString draw(const Panel& p, const spc_stats::Chart& chart, double top, double bottom) {
  // Limits and tolerances count towards the axis too, so a limit far from the data still lies
  // inside the panel.
  std::vector<double> all;
  for (const auto* series : {&p.values, &p.ucl, &p.lcl}) {
    for (const auto& v : *series) {
      if (v) {
        all.push_back(*v);
      }
    }
  }
  for (const auto& v : {p.center, p.usl, p.lsl}) {
    if (v) {
      all.push_back(*v);
    }
  }
  const Axis a = axis_for(all, top, bottom);
  QString out = QStringLiteral("<g class=\"panel\" data-panel=\"%1\">").arg(esc(p.name));
  out += QStringLiteral("<rect class=\"plot\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"/>")
             .arg(f1(kLeft), f1(top), f1(kRight - kLeft), f1(bottom - top));
  out += axis_ticks(a);
  out += QStringLiteral("<text class=\"title\" x=\"%1\" y=\"%2\">%3</text>").arg(f1(kLeft), f1(top - 6), esc(p.name));
  std::vector<Label> names;
  if (p.usl) {
    out += hline(a, *p.usl, QStringLiteral("tol"), QStringLiteral("USL"), names);
  }
  if (p.lsl) {
    out += hline(a, *p.lsl, QStringLiteral("tol"), QStringLiteral("LSL"), names);
  }
  if (p.center) {
    out += hline(a, *p.center, QStringLiteral("center"), QStringLiteral("CL"), names);
  }
  out += step_line(a, p.ucl, QStringLiteral("limit"));
  out += step_line(a, p.lcl, QStringLiteral("limit"));
  const std::size_t n = p.values.size();
  // The newest limits are named at the right edge.
  for (const auto* limit : {&p.ucl, &p.lcl}) {
    // Runs backwards to the last point that has this limit; if no point has one, no name is added.
    for (std::size_t i = n; i-- > 0;) {
      if ((*limit)[i]) {
        names.push_back({a.y(*(*limit)[i]), QStringLiteral("limit"),
                         QStringLiteral("%1 %2").arg(limit == &p.ucl ? QStringLiteral("UCL") : QStringLiteral("LCL"),
                                                     web_html::number((*limit)[i], 3))});
        break;
      }
    }
  }
  out += labels(std::move(names), top, bottom);
  QStringList line;
  for (std::size_t i = 0; i < n; ++i) {
    // Points without a value are left out, and the line joins their neighbours directly.
    if (p.values[i]) {
      line << QStringLiteral("%1,%2").arg(f1(x_at(i, n)), f1(a.y(*p.values[i])));
    }
  }
  if (line.size() > 1) {
    out += QStringLiteral("<polyline class=\"data\" points=\"%1\"/>").arg(line.join(QLatin1Char(' ')));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!p.values[i]) {
      continue;
    }
    const spc_stats::Point& pt = chart.points[i];
    // Both panels read the same points, so without the panel's flag a rule broken by the values
    // would also colour the range below red.
    const bool flagged = p.flags && !pt.rules.empty();
    QString tip = QStringLiteral("#%1 %2 · %3 %4").arg(pt.group_id).arg(pt.measure_dt, p.name,
                                                           web_html::number(p.values[i], 4));
    if (flagged) {
      tip += QStringLiteral(" · ") + rules_text(pt.rules);
    }
    // The attribute takes the value from exact(), while the tooltip shows it as formatted by
    // number().
    out += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"%4\" data-group=\"%5\" data-value=\"%6\"%7>"
                          "<title>%8</title></circle>")
               .arg(flagged ? QStringLiteral("pt flagged") : QStringLiteral("pt"), f1(x_at(i, n)),
                    f1(a.y(*p.values[i])), flagged ? QStringLiteral("6") : QStringLiteral("3.5"))
               .arg(pt.group_id)
               .arg(web_html::exact(p.values[i]),
                    flagged ? QStringLiteral(" data-rules=\"%1\"").arg(rules_attr(pt.rules)) : QString(), esc(tip));
  }
  return out + QStringLiteral("</g>");
}

}  // namespace

QString render(const spc_stats::Chart& chart) {
  const bool imr = chart.type == spc_stats::ChartType::IMR;
  // The fields are filled by position, in the order Panel declares them; the three empty vectors
  // are filled in the loop below.
  Panel x{imr ? QStringLiteral("I") : QStringLiteral("X̄"), {}, {}, {}, chart.center,
          chart.capability.usl, chart.capability.lsl, true};
  Panel r{imr ? QStringLiteral("MR") : QStringLiteral("R"), {}, {}, {}, chart.r_center, std::nullopt, std::nullopt,
          false};
  for (const spc_stats::Point& p : chart.points) {
    // One entry is pushed per point even when it is null, which keeps the vectors aligned with
    // chart.points.
    x.values.push_back(p.x);
    x.ucl.push_back(p.ucl);
    x.lcl.push_back(p.lcl);
    r.values.push_back(p.r);
    r.ucl.push_back(p.r_ucl);
    r.lcl.push_back(p.r_lcl);
  }
  // The colours travel in a style element inside the SVG, which the pages' policy permits through
  // style-src 'unsafe-inline'.
  QString out = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 470\" role=\"img\" aria-label=\"관리도\">"
      "<style>"
      ".plot{fill:#fbfcfd;stroke:#ced4da}.grid{stroke:#eef0f3}.tick{font-size:12px;fill:#555}"
      ".title{font-size:14px;font-weight:700;fill:#1f3a5f}.lbl{font-size:12px}"
      "line.center{stroke:#2a9d8f;stroke-width:1.5}.lbl.center{fill:#2a7d70}"
      ".limit{stroke:#d62828;stroke-width:1.2;stroke-dasharray:5 3;fill:none}.lbl.limit{fill:#b02020;stroke:none}"
      "line.tol{stroke:#e07b00;stroke-width:1.4;stroke-dasharray:9 4}.lbl.tol{fill:#b86400}"
      ".data{fill:none;stroke:#1f5fa8;stroke-width:1.6}"
      ".pt{fill:#1f5fa8}.pt.flagged{fill:#d62828;stroke:#fff;stroke-width:1.5}"
      "</style>")
                    .arg(kWidth);
  // The upper panel spans heights 24 to 284 and the lower one 318 to 444. The space between holds
  // the lower title, and the dates fit at 462 within the total height of 470.
  out += draw(x, chart, 24, 284);
  out += draw(r, chart, 318, 444);
  if (!chart.points.empty()) {
    const std::size_t n = chart.points.size();
    // Dates are written under the first, middle and last point only, so they do not run into each
    // other: of five points, 0, 2 and 4. With a single point all three indexes are 0, so the loop
    // stops after the first.
    for (std::size_t i : {std::size_t(0), n / 2, n - 1}) {
      out += QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"462\" text-anchor=\"middle\">%2</text>")
                 .arg(f1(x_at(i, n)), esc(chart.points[i].measure_dt.left(16)));
      if (n == 1) {
        break;
      }
    }
  }
  return out + QStringLiteral("</svg>");
}

}  // namespace web_svg_chart
