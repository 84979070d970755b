/*
 * Turns clock readings into whole elapsed microseconds and tests them against a millisecond
 * budget, which has to be passed, not merely reached, to count as exceeded.
 */
#include "core/src/decoder/decode_clock.h"

#include <limits>

namespace lotrevan {

std::uint64_t elapsed_micros(DecodeClock::Instant start, DecodeClock::Instant now) {
  if (now < start) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return static_cast<std::uint64_t>(ns) / 1000;
}

bool budget_exceeded(std::uint64_t elapsed_us, std::uint64_t budget_ms) {
  if (budget_ms > std::numeric_limits<std::uint64_t>::max() / 1000) return false;
  return elapsed_us > budget_ms * 1000;
}

bool DecodeBudget::exceeded() const {
  // An unwatched budget answers without reading the clock.
  if (!watched) return false;
  return budget_exceeded(elapsed_us(), budget_ms);
}

}  // namespace lotrevan
