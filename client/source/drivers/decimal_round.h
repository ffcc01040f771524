#pragma once

#include <charconv>
#include <cmath>

// Rounds to `digits` decimal places the way a reading is shown: the nearest
// decimal of that many places to the exact binary value, an exact tie going
// to the even neighbour. Non-finite values come back unchanged.
inline double round_decimal(double value, int digits) {
  if (!std::isfinite(value)) {
    return value;
  }
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, digits);
  if (res.ec != std::errc()) {
    return value;
  }
  double out = value;
  std::from_chars(buf, res.ptr, out);
  return out;
}
