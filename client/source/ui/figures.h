#pragma once

#include <QString>

#include <optional>

// How the screens write each kind of figure. Every window, layout and the
// chart take their numbers from here, so that one kind of figure reads the
// same wherever it appears.
namespace figures {

// A value as it was stored or loaded (the representative value a save
// returned, a measured value, a specification limit): the shortest decimal
// form that reads back to the same number, with at least one digit after
// the point: 12.3456, 5.0, -0.002, 10.040333.
QString stored(double value);
// A specification limit as loaded; "-" when there is none.
QString limit(const std::optional<double>& value);

// A value in a column of figures (today's samples, the representative value
// of a grid row, a restored field, a reference weight): 4 decimals, so the
// points line up: 355.0000, 10.0403. "-" when missing.
QString column(double value);
QString column(const std::optional<double>& value);

// A reading as an instrument sent it, in the automatic grid: 3 decimals.
QString reading(double value);

// A figure the chart computes (centre line, control limits, a subgroup's
// mean and range): rounded to 4 decimals, trailing zeros dropped down to
// one: 120.0, 120.04, 0.4228.
QString statistic(double value);

// A capability index: 2 decimals; "-" when it cannot be computed.
QString index(const std::optional<double>& value);

}  // namespace figures
