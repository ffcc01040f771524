#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <set>
#include <utility>

// The study dialog's own records and rules, kept apart from its widgets.

// What step 1 hands to step 2.
struct StudyAuth {
  QJsonValue study_id;  // sent back exactly as the relay sent it
  QString study_code;
  QString study_name;
  QString operator_id;
  QString operator_name;
  QString pin;  // empty in proxy mode
  bool is_proxy = false;
};

// A cell: (part number, trial number), both from 1.
using Cell = std::pair<int, int>;
using CellSet = std::set<Cell>;

enum class GuardVerdict { OK, BORDERLINE, OUT_OF_SPEC };

// The study's design and limits as the relay sent them (the `data` of the
// meta call); accessors apply the defaults for missing fields.
class StudyMeta {
 public:
  StudyMeta() = default;
  explicit StudyMeta(QJsonObject data) : data_(std::move(data)) {}

  bool empty() const { return data_.isEmpty(); }
  int num_parts() const { return whole("num_parts"); }
  int num_trials() const { return whole("num_trials"); }
  int completed_count() const { return whole("completed_count"); }
  int total_measurements() const { return whole("total_measurements"); }
  std::optional<double> usl() const { return number("usl"); }
  std::optional<double> lsl() const { return number("lsl"); }
  std::optional<double> usl_guard() const { return number("usl_guard"); }
  std::optional<double> lsl_guard() const { return number("lsl_guard"); }
  bool is_guard_band() const;
  QString unit() const;     // "—" when missing or empty
  QString dev_id() const;   // "—" when missing
  QString dev_name() const;

 private:
  int whole(const char* key) const;
  std::optional<double> number(const char* key) const;
  QString text_or_dash(const char* key) const;
  QJsonObject data_;
};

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
std::optional<double> parse_value(const QString& text);

// A limit for the verdict boxes: shortest decimal, or "—" when missing.
QString limit_text(const std::optional<double>& limit);

// A whole number of a relay answer (JSON number with no fraction, or
// numeric text); nothing when it is anything else.
std::optional<int> whole_number(const QJsonValue& v);

}  // namespace gage_rr
