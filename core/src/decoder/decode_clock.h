#pragma once

#include <chrono>
#include <cstdint>

namespace lotrevan {

// The monotonic clock the weighted-span decoder reads. Tests put a fake one in
// its place to drive the time budget without sleeping.
struct DecodeClock {
  using Instant = std::chrono::steady_clock::time_point;
  using NowFn = Instant (*)(const void* state);

  NowFn now_fn = nullptr;  // null: the steady clock
  const void* state = nullptr;

  Instant now() const { return now_fn ? now_fn(state) : std::chrono::steady_clock::now(); }
};

// Whole microseconds from `start` to `now`; 0 when the clock reads earlier.
std::uint64_t elapsed_micros(DecodeClock::Instant start, DecodeClock::Instant now);

// The time budget of one decode, measured from its start instant.
struct DecodeBudget {
  DecodeClock clock;
  DecodeClock::Instant start;
  std::uint64_t budget_ms = 0;
  bool watched = false;  // whether the search looks at the clock while it runs

  std::uint64_t elapsed_us() const { return elapsed_micros(start, clock.now()); }
  // True when watched and more than budget_ms × 1000 microseconds have passed;
  // a budget whose microsecond count overflows is never exceeded.
  bool exceeded() const;
};

// The gate's and the search's common test: elapsed greater than budget_ms × 1000,
// never when that product overflows 64 bits.
bool budget_exceeded(std::uint64_t elapsed_us, std::uint64_t budget_ms);

}  // namespace lotrevan
