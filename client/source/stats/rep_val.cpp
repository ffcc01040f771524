/*
 * Reduces the entries of one sample to a single stored figure. entry_value sorts each entry into a
 * number, a blank or an error, calc_rep_val averages the numbers that remain after trimming, and
 * round6 settles the decimals.
 */
#include "stats/rep_val.h"

#include "base/spc_error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace data_logic {

std::optional<double> entry_value(const QVariant& v) {
  if (!v.isValid() || v.isNull()) {
    return std::nullopt;
  }
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const double d = v.toDouble();
      if (!std::isfinite(d)) {
        throw SpcError(QStringLiteral("측정값을 숫자로 읽을 수 없습니다: '%1'").arg(v.toString()));
      }
      return d;
    }
    default:
      break;
  }
  const QString text = v.toString();
  // Tested before trimming: text of blanks only is not empty, so it fails the conversion below and
  // throws.
  if (text.isEmpty()) {
    return std::nullopt;
  }
  bool ok = false;
  const double d = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(d)) {
    throw SpcError(QStringLiteral("측정값을 숫자로 읽을 수 없습니다: '%1'").arg(text));
  }
  return d;
}

double round6(double value) {
  char buf[400];
  // Works on the decimal digits, since scaling by 1000000 would add a rounding of its own. The
  // longest result, 309 digits plus sign, point and decimals, fits the buffer.
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
  double out = value;
  std::from_chars(buf, res.ptr, out);
  return out;
}


std::optional<double> calc_rep_val(const QVariantList& values) {
  std::vector<double> kept;
  for (const QVariant& v : values) {
    if (const auto d = entry_value(v)) {
      kept.push_back(*d);
    }
  }
  if (kept.empty()) {
    return std::nullopt;
  }
  // Drops one copy at each end even among duplicates: 1, 2, 3, 10 gives 2.5, while 1, 2, 10 keeps
  // all three.
  if (kept.size() >= 4) {
    std::sort(kept.begin(), kept.end());
    kept.erase(kept.begin());
    kept.pop_back();
  }
  double sum = 0.0;
  for (double d : kept) {
    sum += d;
  }
  return round6(sum / static_cast<double>(kept.size()));
}

}  // namespace data_logic
