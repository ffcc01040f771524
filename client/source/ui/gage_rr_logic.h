#pragma once

#include "store/study_records.h"

#include <QString>

#include <optional>

// The study dialog's own records and rules, kept apart from its widgets.

// What step 1 hands to step 2.
struct StudyAuth {
  StudyId study_id;  // sent back exactly as the relay sent it
  QString study_code;
  QString study_name;
  QString operator_id;
  QString operator_name;
  QString pin;  // empty in proxy mode
  bool is_proxy = false;
};

enum class GuardVerdict { OK, BORDERLINE, OUT_OF_SPEC };

namespace gage_rr {

// Customer limits first, then the guard band; strict comparisons; missing
// limits are not tested.
GuardVerdict classify_value(double value, const StudyMeta& meta);

// A cell drawn uniformly among the remaining ones; nothing when none is left
// or the design is empty.
std::optional<Cell> pick_next_cell(const StudyMeta& meta, const CellSet& completed);

// The shortest decimal text that reads back to the same double, in plain
// notation from 0.0001 to below 1e16 and always with a fraction (12.0),
// exponent notation outside (1e-05, 1e+16).
QString shortest_decimal(double value);

// Six significant digits, trailing zeros dropped, exponent notation below
// 0.0001 and from a million on (1234.57, 1.2345e-05, 12).
QString six_digits(double value);

// A typed value: a finite decimal number (optional sign, fraction, exponent).
inline std::optional<double> parse_value(const QString& text) { return study_records::parse_decimal(text); }

// A limit for the verdict boxes: shortest decimal, or "—" when missing.
QString limit_text(const std::optional<double>& limit);

// A study's text as shown: "—" when it is empty.
QString text_or_dash(const QString& text);

}  // namespace gage_rr
