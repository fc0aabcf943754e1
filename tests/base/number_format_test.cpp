/*
 * Checks the text forms of a double, and the reading of decimal text into one, against tables of
 * input and expected result. The forms differ in when they switch to an exponent, in whether a
 * whole number keeps a point, and in whether the caller sets the digit count. Comparing text
 * rather than numbers lets the tables tell -0 from 0 and hold NaN, which equals nothing as a
 * number.
 */
#include "base/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace tessora {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NumberFormat, Plain) {
  // No exponent at either end of the range, and as many digits as the value needs: 0.1 + 0.2 takes
  // 17 to differ from 0.3.
  const std::pair<double, const char*> cases[] = {
      {1, "1"},          {0.5, "0.5"},           {-3, "-3"},   {1e-7, "0.0000001"}, {0, "0"},
      {-0.0, "-0"},      {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"}, {NAN, "NaN"},          {inf, "inf"}, {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_plain(value), text);
}

TEST(NumberFormat, Exponent) {
  const std::pair<double, const char*> cases[] = {
      {0.25, "2.500000e-1"}, {-0.5, "-5.000000e-1"}, {0.1, "1.000000e-1"}, {0, "0.000000e0"},
      {1234.5, "1.234500e3"}, {1e-300, "1.000000e-300"}, {NAN, "NaN"}, {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_exponent(value, 6), text);
}

TEST(NumberFormat, Fixed) {
  EXPECT_EQ(format_fixed(0.125, 9), "0.125000000");
  EXPECT_EQ(format_fixed(0.5, 9), "0.500000000");
  EXPECT_EQ(format_fixed(-2.75, 2), "-2.75");
  // 301 digits before the point, the point and one digit after it make 303.
  EXPECT_EQ(format_fixed(1e300, 1).size(), 303u);
  EXPECT_EQ(format_fixed(inf, 9), "inf");
  EXPECT_EQ(format_fixed(NAN, 9), "NaN");
}

TEST(NumberFormat, Debug) {
  // Both switches to an exponent are pinned from each side: 1e-4 is still written out and 1e-5 is
  // not, 9999999999999998 is and 1e16 is not. Only the written-out form gains ".0".
  const std::pair<double, const char*> cases[] = {
      {1, "1.0"},    {0.25, "0.25"}, {-3, "-3.0"},  {0, "0.0"},    {-0.0, "-0.0"},   {1e-5, "1e-5"},
      {1e-4, "0.0001"}, {1.5e16, "1.5e16"}, {1e16, "1e16"}, {9999999999999998, "9999999999999998.0"},
      {-2.5e-7, "-2.5e-7"}, {NAN, "NaN"}, {inf, "inf"}, {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_debug(value), text);
}

TEST(NumberFormat, StepReal) {
  // The point stays even when no digit follows it, as in "1.E3".
  const std::pair<double, const char*> cases[] = {
      {1000, "1.E3"},      {0.5, "5.E-1"},     {1.25, "1.25E0"},  {0, "0.E0"},       {-0.0, "-0.E0"},
      {-2, "-2.E0"},       {1, "1.E0"},        {10, "1.E1"},      {0.1, "1.E-1"},    {1e-20, "1.E-20"},
      {1e21, "1.E21"},     {-0.5, "-5.E-1"},   {2.5, "2.5E0"},    {0.001, "1.E-3"},  {-2.25, "-2.25E0"},
      {123.456, "1.23456E2"}, {0.1 + 0.2, "3.0000000000000004E-1"}, {5e-324, "5.E-324"},
      {1.7976931348623157e308, "1.7976931348623157E308"}, {NAN, "NaN"}, {inf, "inf"}, {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_step_real(value), text) << text;
}

TEST(NumberFormat, ParseDecimalTakesOnlyPlainDecimals) {
  // Out of range is not a failure: 1e400 gives infinity, and 1000e-330, which is 1e-327 and less
  // than half the smallest double, gives zero. No value means that the text as a whole is not a
  // decimal, be it for one space.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1", 1.0},          {"-0.5", -0.5},      {"+2", 2.0},         {".5", 0.5},
      {"5.", 5.0},         {"1e3", 1000.0},     {"1E-3", 0.001},     {"-2.5e+2", -250.0},
      {"6.1232339957367660e-17", 6.123233995736766e-17},
      {"1e400", inf},      {"-1e400", -inf},    {"1e-400", 0.0},     {"1000e-330", 0.0},
      {"", std::nullopt},  {"-", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1,5", std::nullopt},
      {"--1", std::nullopt}, {"+-1", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal(text), value) << text;
}

}  // namespace
}  // namespace tessora
