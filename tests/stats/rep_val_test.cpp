/*
 * Checks how a list of QVariant readings is reduced to one optional value, and how round6 settles
 * ties. The table sends numbers, text, blanks and nulls through calc_rep_val and compares the
 * result, or its absence. Blanks and nulls are skipped, whereas other text that is not a number
 * throws SpcError.
 */
#include "stats/rep_val.h"
#include "base/spc_error.h"

#include <gtest/gtest.h>

namespace {

using data_logic::calc_rep_val;

QVariant n(double d) { return d; }
QVariant t(const char* s) { return QString::fromUtf8(s); }

TEST(RepVal, TrimmedMeanTable) {
  struct Case {
    const char* name;
    QVariantList values;
    std::optional<double> expected;
  };
  // Trimming shows from four values on: 5, 5, 5, 9 loses one 5 and the 9, while 1, 100, 1000 stays
  // whole and gives 1101 / 3.
  const Case cases[] = {
      {"five, one low and one high dropped", {n(10.0), n(10.2), n(9.8), n(10.4), n(10.1)}, 10.1},
      {"two values, plain mean", {n(1), n(2)}, 1.5},
      {"equal lows: only one dropped", {n(5), n(5), n(5), n(9)}, 5.0},
      {"empty and null skipped", {t(""), t("3"), QVariant(), n(4)}, 3.5},
      {"numeric text with blanks", {t(" 2.5 "), t("3.5")}, 3.0},
      {"single value", {n(7.25)}, 7.25},
      {"three values, no trimming", {n(1), n(100), n(1000)}, 367.0},
      {"rounded to six places", {n(1), n(2), n(2)}, 1.666667},
      {"exact tie to even (down)", {n(1.0 / 128)}, 0.007812},
      {"exact tie to even (up)", {n(3.0 / 128)}, 0.023438},
      {"negative values", {n(-0.5), n(-0.25)}, -0.375},
      {"nothing valid", {t(""), QVariant(), t("")}, std::nullopt},
      {"empty list", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = calc_rep_val(c.values);
    // Stops the test on a mismatch, so c.expected is dereferenced below only when it holds a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.name;
    }
  }
}

TEST(RepVal, TwelveValuesAllCount) {
  QVariantList v;
  for (int i = 1; i <= 12; ++i) {
    v.append(double(i));
  }
  v[11] = 1000.0;  // dropped as the highest
  // 2..11 remain: mean 6.5
  EXPECT_DOUBLE_EQ(*calc_rep_val(v), 6.5);
}

TEST(RepVal, TextThatIsNotANumberIsAnError) {
  EXPECT_THROW(calc_rep_val({n(1), t("abc")}), SpcError);
  EXPECT_THROW(calc_rep_val({t("nan")}), SpcError);
}

TEST(RepVal, RoundingMatchesTheExactDouble) {
  // The exact binary value decides, not its shortest decimal text:
  // 2.6749995 is stored a little above the tie, 0.1234565 a little below.
  EXPECT_DOUBLE_EQ(data_logic::round6(2.6749995), 2.675);
  EXPECT_DOUBLE_EQ(data_logic::round6(0.1234565), 0.123456);
  // An exact tie at 7812.5 millionths goes to the even 7812, whatever the sign.
  EXPECT_DOUBLE_EQ(data_logic::round6(-0.0078125), -0.007812);
  EXPECT_DOUBLE_EQ(data_logic::round6(1e-7), 0.0);
}

}  // namespace
