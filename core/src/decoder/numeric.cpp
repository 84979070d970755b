#include "core/src/decoder/numeric.h"

#include <bit>
#include <cmath>
#include <limits>

namespace lotrevan {

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // half away from zero
  // Both bounds are exact doubles; a plain cast outside them would be undefined.
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::strong_ordering total_order(double a, double b) {
  // Flipping every bit but the sign of negative values makes the bit patterns order as
  // signed integers in totalOrder.
  auto key = [](double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) <=> key(b);
}

}  // namespace lotrevan
