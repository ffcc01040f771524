#pragma once

#include <QVariant>
#include <QVariantList>

#include <optional>

// The representative value of a sample. Sample values: a list in input
// order whose entries are numbers, numeric text, empty text or null; empty
// and null entries take no part in the mean and are stored as NULL.
namespace data_logic {

// One entry of a sample: null for empty text and null. Throws SpcError for
// text that is not a number and for numbers that are not finite.
std::optional<double> entry_value(const QVariant& v);

// Trimmed mean of the valid entries (one lowest and one highest dropped when
// there are four or more), rounded to 6 decimal places; null when no entry
// is valid. Throws SpcError for text that is not a number.
std::optional<double> calc_rep_val(const QVariantList& values);

// Nearest multiple of 0.000001 to the exact double, an exact tie going to
// the even neighbour.
double round6(double value);

}  // namespace data_logic
