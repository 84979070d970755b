/*
 * Checks that run_aside runs its callable on another thread and that get hands back the value, the
 * exception or, for a callable returning nothing, just its completion.
 */
#include "common/src/aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace lotrevan {
namespace {

TEST(RunAside, HandsOverTheResultOrWhatWasThrown) {
  const std::thread::id caller = std::this_thread::get_id();
  auto value = run_aside(
      [caller] { return std::string(std::this_thread::get_id() == caller ? "here" : "aside"); });
  EXPECT_EQ(value.get(), "aside");

  auto failure = run_aside([]() -> int { throw std::runtime_error("no index"); });
  try {
    failure.get();
    FAIL() << "the exception was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no index");
  }

  std::atomic<int> runs{0};
  auto done = run_aside([&runs] { ++runs; });
  // Waits for the callable, which holds runs by reference, before the count is read.
  done.get();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace lotrevan
