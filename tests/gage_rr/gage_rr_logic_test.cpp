/*
 * Pins down the plain decisions behind the study dialog, with no widgets and no network. Limits,
 * counts and the guard band flag are written as JSON and turned into a StudyMeta by the relay
 * answer parser, so a wrong key name there shows up here as a wrong verdict or a missing cell. The
 * tests then judge values against those limits, draw the next cell to measure from the ones not
 * yet done, and turn numbers into text and typed text into numbers. The tests are independent of
 * each other and share only the JSON helper.
 */
#include "store/relay_study_store.h"
#include "support/qt_printers.h"
#include "ui/gage_rr_logic.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <map>

namespace {

// A study's meta as the relay would send it.
StudyMeta meta(const char* json) {
  // Text that does not parse becomes an empty object, so a typo in a literal acts like "{}": no
  // limits and no cells, not an error.
  return relay_study_answers::study_meta(QJsonDocument::fromJson(QByteArray(json)).object());
}

// The limits themselves still pass: with usl 10.0 a value of 10.0 is OK and 10.000001 is out. With
// the guard band on, 9.8 is OK, 9.9 lies between usl_guard and usl and is borderline, and 10.1 is
// out. The flag must be a capital "Y", so "y" leaves 9.5 OK despite usl_guard 9.0. A limit that is
// absent refuses nothing.
TEST(GuardVerdictTest, LimitsAndGuardBand) {
  struct Case {
    const char* meta;
    double value;
    GuardVerdict expected;
  };
  const char* plain = R"({"usl":10.0,"lsl":1.0})";
  const char* guard = R"({"usl":10.0,"lsl":1.0,"usl_guard":9.8,"lsl_guard":1.2,"is_guard_band":"Y"})";
  const Case cases[] = {
      {plain, 10.0, GuardVerdict::OK},
      {plain, 10.000001, GuardVerdict::OUT_OF_SPEC},
      {plain, 0.5, GuardVerdict::OUT_OF_SPEC},
      {guard, 9.8, GuardVerdict::OK},
      {guard, 9.9, GuardVerdict::BORDERLINE},
      {guard, 10.0, GuardVerdict::BORDERLINE},
      {guard, 10.1, GuardVerdict::OUT_OF_SPEC},
      {guard, 1.1, GuardVerdict::BORDERLINE},
      {guard, 0.9, GuardVerdict::OUT_OF_SPEC},
      {R"({"usl":10.0,"is_guard_band":"Y"})", 9.99, GuardVerdict::OK},
      {R"({"usl":10.0,"usl_guard":9.0,"is_guard_band":"y"})", 9.5, GuardVerdict::OK},
      {R"({"usl":10.0,"usl_guard":9.0,"is_guard_band":"N"})", 9.5, GuardVerdict::OK},
      {R"({"num_parts":3})", -1e300, GuardVerdict::OK},
      {"{}", 1e300, GuardVerdict::OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gage_rr::classify_value(c.value, meta(c.meta)), c.expected) << c.meta << " " << c.value;
  }
}

TEST(PickNextCell, UniformOverTheRemainingCells) {
  const StudyMeta m = meta(R"({"num_parts":3,"num_trials":2})");
  // Three parts by two trials make six cells; two are done, so four remain and 4000 draws give
  // about 1000 each. The standard deviation is near 27, so a band of 150 to either side hardly
  // ever fails by chance.
  const CellSet done{{1, 1}, {2, 2}};
  std::map<Cell, int> seen;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) {
    const auto c = gage_rr::pick_next_cell(m, done);
    ASSERT_TRUE(c.has_value());
    ++seen[*c];
  }
  ASSERT_EQ(seen.size(), 4u);
  for (const Cell& c : {Cell{1, 2}, Cell{2, 1}, Cell{3, 1}, Cell{3, 2}}) {
    EXPECT_GT(seen[c], 850) << c.first << "," << c.second;  // 1000 expected
    EXPECT_LT(seen[c], 1150) << c.first << "," << c.second;
  }
}

// No cell comes back when a count is absent or zero, or when the done set covers the whole grid.
TEST(PickNextCell, NothingLeft) {
  EXPECT_FALSE(gage_rr::pick_next_cell(meta("{}"), {}).has_value());
  EXPECT_FALSE(gage_rr::pick_next_cell(meta(R"({"num_parts":3})"), {}).has_value());
  EXPECT_FALSE(gage_rr::pick_next_cell(meta(R"({"num_parts":2,"num_trials":0})"), {}).has_value());
  EXPECT_FALSE(gage_rr::pick_next_cell(meta(R"({"num_parts":1,"num_trials":2})"), {{1, 1}, {1, 2}}));
  EXPECT_EQ(gage_rr::pick_next_cell(meta(R"({"num_parts":1,"num_trials":2})"), {{1, 1}}), (Cell{1, 2}));
}

TEST(NumberTexts, ShortestDecimalAndSixDigits) {
  // Whole numbers keep ".0", and the exponent form starts at 1e16 and below 0.0001, with at least
  // two exponent digits.
  const std::pair<double, const char*> shortest[] = {
      {12.0, "12.0"},      {0.1, "0.1"},       {1234.5678, "1234.5678"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"},  {1e16, "1e+16"},    {1.5e16, "1.5e+16"},      {123456789012345.0, "123456789012345.0"},
      {-2.5, "-2.5"},      {0.0, "0.0"},       {1e22, "1e+22"},          {2.5e-7, "2.5e-07"},
  };
  for (const auto& [v, text] : shortest) {
    EXPECT_EQ(gage_rr::shortest_decimal(v).toStdString(), text);
  }
  // Six significant digits, not six decimals: 1234.5678 becomes 1234.57, and 12.0 loses its ".0".
  const std::pair<double, const char*> six[] = {
      {1234.5678, "1234.57"}, {0.000012345, "1.2345e-05"}, {12.0, "12"}, {1e6, "1e+06"}, {999999.4, "999999"},
  };
  for (const auto& [v, text] : six) {
    EXPECT_EQ(gage_rr::six_digits(v).toStdString(), text);
  }
}

TEST(NumberTexts, TypedValues) {
  // Blanks around the number, a plus sign and a bare point are accepted. Words for non-finite
  // values, overflow, a decimal comma, an unfinished exponent and hexadecimal give no value.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12", 12.0},   {" -1.5 ", -1.5}, {"+.5", 0.5},         {"1e3", 1000.0}, {"2.", 2.0},
      {"nan", {}},    {"inf", {}},      {"1e999", {}},        {"1,5", {}},     {"abc", {}},
      {"", {}},       {"1e", {}},       {"0x10", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(gage_rr::parse_value(QString::fromUtf8(text)), expected) << text;
  }
}

}  // namespace
