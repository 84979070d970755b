/*
 * Pins the text that format_double and format_millis_2 produce and the clamping in millis_between.
 * A table fixes the exact spelling around the switch between plain and exponent form, and a random
 * sweep then checks that the text parses back to the same bits. Both rest on the same limits:
 * magnitudes from 1e-5 up to, but not including, 1e16 are written without an exponent.
 */
#include "common/src/float_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace lotrevan {
namespace {

// Whole numbers end in ".0" in the plain form but not before an exponent: 1e15 ends in ".0" while
// 1e16 becomes "1e+16". Positive exponents carry a plus sign, and infinities and NaN become
// "null".
TEST(FloatFormat, WritesTheProtocolForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-65.0, "-65.0"},
      {12.5, "12.5"},
      {3.25, "3.25"},
      {1234.0, "1234.0"},
      {0.1, "0.1"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e+20, "1.2345678901234568e+20"},
      {1e20, "1e+20"},
      {123456.789, "123456.789"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {2.225073858507201e-308, "2.225073858507201e-308"},  // largest subnormal
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(FloatFormat, RandomDoublesReadBackExactly) {
  // The fixed seed gives the same bit patterns on each run; casting raw bits can also reach
  // subnormals, infinities and NaN.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(rng());
    const std::string text = format_double(value);
    if (!std::isfinite(value)) {
      EXPECT_EQ(text, "null");
      continue;
    }
    double back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    // from_chars stops at the first character it cannot use, so the end pointer shows that the
    // whole text was one number.
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    // Comparing bits tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    const double magnitude = std::fabs(value);
    const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
    if (plain) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(FloatFormat, MillisecondsWithTwoDecimals) {
  EXPECT_EQ(format_millis_2(0.0), "0.00");
  // Rounded, not cut: cutting would give 12.34.
  EXPECT_EQ(format_millis_2(12.345678), "12.35");
  EXPECT_EQ(format_millis_2(1500.0), "1500.00");
  EXPECT_EQ(format_millis_2(std::numeric_limits<double>::quiet_NaN()), "0.00");
}

TEST(FloatFormat, MillisBetweenIsZeroWhenTheEndComesFirst) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
  const auto t1 = t0 + std::chrono::seconds(2) + std::chrono::nanoseconds(250'000'000);
  // 2 s plus 250,000,000 ns is 2250 ms; swapped, the difference would be -2250, but it is clamped
  // to 0.
  EXPECT_EQ(millis_between(t0, t1), 2250.0);
  EXPECT_EQ(millis_between(t1, t0), 0.0);
}

}  // namespace
}  // namespace lotrevan
