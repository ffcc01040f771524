/*
 * Judges a measured value against its limits, draws the next cell to measure and turns numbers and
 * empty texts into display form, without touching a widget. No state is kept between calls: the
 * caller passes the study's meta and completed cells each time. limit_text builds on
 * shortest_decimal, so a limit and a value formatted with it read alike.
 */
#include "ui/gage_rr_logic.h"

#include <QRandomGenerator>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace gage_rr {

// A value equal to a limit still passes it: with limits 9 to 11 and a guard band of 9.2 to 10.8,
// 11 is borderline and 11.1 out of spec. NaN compares false with any limit and would come back OK,
// so callers must pass a real number.
GuardVerdict classify_value(double value, const StudyMeta& meta) {
  const auto over = [value](const std::optional<double>& limit) { return limit && value > *limit; };
  const auto under = [value](const std::optional<double>& limit) { return limit && value < *limit; };
  if (over(meta.usl) || under(meta.lsl)) {
    return GuardVerdict::OUT_OF_SPEC;
  }
  if (meta.is_guard_band && (over(meta.usl_guard) || under(meta.lsl_guard))) {
    return GuardVerdict::BORDERLINE;
  }
  return GuardVerdict::OK;
}

std::optional<Cell> pick_next_cell(const StudyMeta& meta, const CellSet& completed) {
  const int parts = meta.num_parts;
  const int trials = meta.num_trials;
  if (parts <= 0 || trials <= 0) {
    return std::nullopt;
  }
  std::vector<Cell> candidates;
  for (int p = 1; p <= parts; ++p) {
    for (int t = 1; t <= trials; ++t) {
      if (completed.count({p, t}) == 0) {
        candidates.emplace_back(p, t);
      }
    }
  }
  if (candidates.empty()) {
    return std::nullopt;
  }
  // bounded(n) draws from 0 to n - 1, so the empty list must have been dealt with before this.
  const auto i = QRandomGenerator::global()->bounded(static_cast<quint32>(candidates.size()));
  return candidates[i];
}

QString shortest_decimal(double value) {
  if (!std::isfinite(value)) {
    return QString::number(value);
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±x.
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that round-trip, 17 at most, so 64
  // bytes are enough.
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) {
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }
  std::string out;
  // 1234.5 has digits 12345 and exponent 3, so point is 4 and the text 1234.5. 0.00012 has digits
  // 12 and exponent -4, so point is -3 and three zeros follow "0.".
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) {
      out += "." + digits.substr(1);
    }
    char exp[16];
    std::snprintf(exp, sizeof(exp), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  }
  return QString::fromLatin1((negative ? "-" : "") + out);
}

QString six_digits(double value) { return QString::asprintf("%g", value); }

QString limit_text(const std::optional<double>& limit) {
  return limit ? shortest_decimal(*limit) : QStringLiteral("—");
}

QString text_or_dash(const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; }

}  // namespace gage_rr
