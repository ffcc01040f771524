/*
 * Turns a list of measurements into one self-contained SVG string. A single pass through render
 * computes the mean and sample standard deviation, sorts the values into equal bins, then fixes a
 * horizontal range wide enough for bars, limits and curve. Two lambdas map values and counts to
 * picture coordinates, and everything drawn afterwards goes through them, so bars, curve, limit
 * lines and tick labels share one scale. Nothing is kept between calls.
 */
#include "relay/web/web_histogram.h"

#include "relay/web/web_html.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace web_histogram {
namespace {

// Picture units of the viewBox. Values are plotted between kLeft and kRight, counts between
// kBottom (zero) and kTop; the strips above and below hold the limit names, the tick labels and
// the summary line.
constexpr double kWidth = 380;
constexpr double kHeight = 290;
constexpr double kLeft = 14;
constexpr double kRight = 366;
constexpr double kTop = 30;
constexpr double kBottom = 246;
constexpr double kPi = 3.14159265358979323846;

// One decimal is enough for coordinates. QString::number ignores the locale, so the decimal
// separator is the dot SVG needs.
QString f1(double v) { return QString::number(v, 'f', 1); }

}  // namespace

QString render(const std::vector<double>& values, const std::optional<double>& usl, const std::optional<double>& lsl) {
  const std::size_t n = values.size();
  // The sample standard deviation divides by n - 1, so fewer than two values yield a note instead
  // of a picture.
  if (n < 2) {
    return QStringLiteral("<p class=\"note\">분포를 그릴 값이 부족합니다.</p>");
  }
  double mean = 0;
  for (double v : values) {
    mean += v;
  }
  mean /= double(n);
  double ss = 0;
  for (double v : values) {
    ss += (v - mean) * (v - mean);
  }
  const double sd = std::sqrt(ss / double(n - 1));
  const auto [min_it, max_it] = std::minmax_element(values.begin(), values.end());
  // Sturges' count of bins over the values' range.
  const int bins = std::clamp(static_cast<int>(std::ceil(std::log2(double(n)))) + 1, 5, 15);
  double first = *min_it;
  double width = (*max_it - *min_it) / bins;
  // A zero width would divide by zero when binning. Bins 1% of the mean wide are centred on it
  // instead: for a mean of 10 and 6 bins, the width is 0.1 and the bars span 9.7 to 10.3. The
  // floor of 1.0 keeps the width positive for a mean near zero.
  if (!(width > 0)) {  // all values alike
    width = std::max(std::abs(mean), 1.0) * 0.01;
    first = mean - width * bins / 2;
  }
  std::vector<int> counts(bins, 0);
  for (double v : values) {
    // A value on an inner edge goes to the upper bin. The largest value would land one past the
    // end, so it is clamped: with 5 bins from 0 to 10, the value 10 gives index 5 and is counted
    // in bin 4.
    counts[std::clamp(static_cast<int>((v - first) / width), 0, bins - 1)]++;
  }
  // The axis: the bars, both limits and the curve's ±3 s.
  double lo = std::min({first, mean - 3 * sd});
  double hi = std::max({first + width * bins, mean + 3 * sd});
  for (const auto& limit : {usl, lsl}) {
    if (limit) {
      lo = std::min(lo, *limit);
      hi = std::max(hi, *limit);
    }
  }
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  const auto x = [&](double v) { return kLeft + (v - lo) / (hi - lo) * (kRight - kLeft); };
  // The normal density times n and the bin width is the count a bin would be expected to hold.
  // With n 50, width 0.5 and sd 1 the peak is about 9.97.
  const auto expected = [&](double v) {  // the curve in counts per bin
    return sd > 0 ? double(n) * width * std::exp(-0.5 * std::pow((v - mean) / sd, 2)) / (sd * std::sqrt(2 * kPi)) : 0;
  };
  // Whichever is taller, bar or curve, sets the scale, with 10% headroom. At least one bin is
  // filled, so the divisor in y is positive.
  const double top_count = std::max(double(*std::max_element(counts.begin(), counts.end())), expected(mean)) * 1.1;
  const auto y = [&](double c) { return kBottom - c / top_count * (kBottom - kTop); };

  QString out = QStringLiteral(
                    "<svg class=\"histogram\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" role=\"img\" "
                    "aria-label=\"분포\" data-count=\"%3\" data-mean=\"%4\" data-sd=\"%5\"><style>"
                    ".axis{stroke:#ced4da}.bar{fill:#9db4d0;stroke:#fff}.normal{fill:none;stroke:#1f3a5f;stroke-width:2}"
                    ".spec{stroke:#e07b00;stroke-width:1.6;stroke-dasharray:7 4}.tick{font-size:12px;fill:#555}"
                    ".lbl{font-size:12px;fill:#b86400}</style>")
                    .arg(kWidth)
                    .arg(kHeight)
                    .arg(n)
                    .arg(web_html::exact(mean), web_html::exact(sd));
  out += QStringLiteral("<line class=\"axis\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
             .arg(f1(kLeft), f1(kRight), f1(kBottom));
  for (int i = 0; i < bins; ++i) {
    const double from = first + width * i;
    const double to = from + width;
    // The first arg call fills %1 to %6 together, the next fills both places of %7.
    out += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" data-from=\"%5\" "
                          "data-to=\"%6\" data-count=\"%7\"><title>%8 ~ %9: %7개</title></rect>")
               .arg(f1(x(from)), f1(y(counts[i])), f1(x(to) - x(from)), f1(kBottom - y(counts[i])),
                    web_html::exact(from), web_html::exact(to))
               .arg(counts[i])
               .arg(web_html::number(from, 3), web_html::number(to, 3));
  }
  if (sd > 0) {
    QStringList curve;
    constexpr int kSteps = 80;
    for (int i = 0; i <= kSteps; ++i) {
      const double v = lo + (hi - lo) * i / kSteps;
      curve << QStringLiteral("%1,%2").arg(f1(x(v)), f1(y(expected(v))));
    }
    out += QStringLiteral("<polyline class=\"normal\" points=\"%1\"/>").arg(curve.join(QLatin1Char(' ')));
  }
  const std::pair<const char*, std::optional<double>> limits[] = {{"LSL", lsl}, {"USL", usl}};
  for (const auto& [name, v] : limits) {
    if (!v) {
      continue;
    }
    // The name stays inside the picture near either edge.
    const double at = x(*v);
    // Beyond x 266 the text ends at the line, below 114 it starts there, and between them it is
    // centred.
    const char* anchor = at > kWidth * 0.7 ? "end" : at < kWidth * 0.3 ? "start" : "middle";
    out += QStringLiteral("<line class=\"spec\" x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\" data-limit=\"%4\" "
                          "data-value=\"%5\"/><text class=\"lbl\" x=\"%1\" y=\"%6\" text-anchor=\"%7\">%4 %8</text>")
               .arg(f1(at), f1(kTop - 4), f1(kBottom), QLatin1String(name), web_html::exact(v), f1(kTop - 10),
                    QLatin1String(anchor), web_html::number(v, 3));
  }
  // Taking the padding off again puts the outer ticks at the unpadded ends, 16 units inside the
  // plot edges, which leaves room for centred labels.
  for (const double v : {lo + pad, (lo + hi) / 2, hi - pad}) {
    out += QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
               .arg(f1(x(v)), f1(kBottom + 16), web_html::number(v, 3));
  }
  out += QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\">값 %3개 · 곡선: 정규분포 (평균 %4, 표준편차 %5)</text>")
             .arg(f1(kLeft), f1(kHeight - 8))
             .arg(n)
             .arg(web_html::number(mean, 4), web_html::number(sd, 4));
  return out + QStringLiteral("</svg>");
}

}  // namespace web_histogram
