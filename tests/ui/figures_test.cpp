// One rule per kind of figure.
#include "ui/figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Each row names its kind so that a failure can be traced to it. The statistic form rounds to four
// decimals, drops trailing zeros but keeps one: 120.04240001 gives "120.0424" and 120.0 gives
// "120.0". A value that rounds to zero loses its minus sign, so -0.00001 gives "0.0".
TEST(Figures, EachKindHasItsForm) {
  const struct {
    const char* kind;
    std::function<QString(double)> write;
    double value;
    const char* expected;
  } cases[] = {
      {"stored", figures::stored, 355.0, "355.0"},
      {"stored", figures::stored, 10.040333, "10.040333"},
      {"stored", figures::stored, -0.002, "-0.002"},
      {"column", [](double v) { return figures::column(v); }, 355.0, "355.0000"},
      {"column", [](double v) { return figures::column(v); }, 10.040333, "10.0403"},
      {"reading", figures::reading, 10.04, "10.040"},
      {"statistic", figures::statistic, 120.0, "120.0"},
      {"statistic", figures::statistic, 120.04240001, "120.0424"},
      {"statistic", figures::statistic, 0.42, "0.42"},
      {"statistic", figures::statistic, -0.00001, "0.0"},
      {"statistic", figures::statistic, 1e-9 - 5.0, "-5.0"},
      {"index", [](double v) { return figures::index(v); }, 1.8449, "1.84"},
  };
  // Compares the exact text, so a missing or extra zero fails too.
  for (const auto& c : cases) {
    EXPECT_EQ(c.write(c.value), QString::fromUtf8(c.expected)) << c.kind << " " << c.value;
  }
  // A missing value is written as a dash by all three functions that accept an optional here.
  EXPECT_EQ(figures::limit(std::nullopt), QStringLiteral("-"));
  EXPECT_EQ(figures::limit(120.5), QStringLiteral("120.5"));
  EXPECT_EQ(figures::column(std::optional<double>()), QStringLiteral("-"));
  EXPECT_EQ(figures::index(std::nullopt), QStringLiteral("-"));
}

}  // namespace
