#pragma once

#include "stats/spc_stats.h"

#include <QString>

// The control chart as the station draws it, as inline SVG: the X̄ or I
// chart (points, centre line, the control limits of each point, the
// customer limits USL/LSL dashed, points flagged by a run test in red, named
// in their tooltip) and below it the R or MR chart. Each point carries its
// group id, value and tests as data attributes.
namespace web_svg_chart {

QString render(const spc_stats::Chart& chart);

}  // namespace web_svg_chart
