#pragma once

#include <compare>
#include <cstdint>

namespace lotrevan {

// Rounds half away from zero to a signed 32-bit value, saturating at both ends; NaN gives 0.
std::int32_t round_to_i32(double value);

// 32-bit addition that wraps on overflow (two's complement).
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::strong_ordering total_order(double a, double b);

}  // namespace lotrevan
