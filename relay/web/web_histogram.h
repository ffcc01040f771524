#pragma once

#include <QString>

#include <optional>
#include <vector>

// The distribution of a characteristic's window as SVG: a histogram of the
// individual values, the specification limits as vertical lines, and the
// normal curve fitted to the values (their mean and sample standard
// deviation, the basis of Pp and Ppk), scaled to the bars' counts.
// Attributes for tools: the svg's data-count, data-mean and data-sd; each
// bar's data-from, data-to and data-count; each limit's data-limit and
// data-value.
namespace web_histogram {

QString render(const std::vector<double>& values, const std::optional<double>& usl, const std::optional<double>& lsl);

}  // namespace web_histogram
