/*
 * Pins the edge behaviour of three number helpers: rounding a double to 32 bits, adding with
 * wraparound, and ordering doubles totally.
 */
#include "core/src/decoder/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lotrevan {
namespace {

TEST(RoundToI32, HalfAwayFromZeroSaturatingNanZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t expected;
  };
  // log(3) * 420 is about 461.4, hence 461. The minimum is written as -2147483647 - 1 because
  // 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {2.4999999, 2},
      {1007.0, 1007},
      {std::log(3.0) * 420.0, 461},
      {2147483646.6, 2147483647},
      {3e10, 2147483647},
      {kInf, 2147483647},
      {-2147483648.4, -2147483647 - 1},
      {-3e10, -2147483647 - 1},
      {-kInf, -2147483647 - 1},
      {std::nan(""), 0},
      {-std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_i32(c.value), c.expected) << c.value;
}

// Signed overflow is undefined in C++, so a plain int addition could not promise these results.
TEST(WrappingAdd, WrapsAtBothEnds) {
  EXPECT_EQ(wrapping_add(2147483647, 1), -2147483647 - 1);
  EXPECT_EQ(wrapping_add(-2147483647 - 1, -1), 2147483647);
  EXPECT_EQ(wrapping_add(30000, -200), 29800);
}

TEST(TotalOrder, OrdersSignedZerosInfinitiesAndNans) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ascending in totalOrder.
  const double ladder[] = {-nan, -kInf, -1.0, -0.0, 0.0, 1e-300, 1.0, kInf, nan};
  for (std::size_t i = 0; i < std::size(ladder); ++i) {
    for (std::size_t j = 0; j < std::size(ladder); ++j) {
      // Unlike the built-in comparison, -0.0 sorts below 0.0 and a NaN equals itself, so the index
      // order must match for each pair.
      EXPECT_EQ(total_order(ladder[i], ladder[j]), i <=> j) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace lotrevan
