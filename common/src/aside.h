#pragma once

#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace lotrevan {

// Runs `work` on a thread of its own, detached, and returns the future of its result (or of
// what it threw). Where no thread can be started, `work` runs here before the call returns.
// Whatever `work` refers to must outlive it: the caller waits on the future before letting
// go of anything `work` captured by reference, on every path.
template <typename Work>
std::future<std::invoke_result_t<Work&>> run_aside(Work work) {
  using Result = std::invoke_result_t<Work&>;
  const auto body = [](std::promise<Result> promise, Work job) {
    try {
      if constexpr (std::is_void_v<Result>) {
        job();
        promise.set_value();
      } else {
        promise.set_value(job());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  };
  std::promise<Result> promise;
  std::future<Result> future = promise.get_future();
  try {
    std::thread(body, std::move(promise), work).detach();
  } catch (const std::system_error&) {
    std::promise<Result> here;
    future = here.get_future();
    body(std::move(here), std::move(work));
  }
  return future;
}

}  // namespace lotrevan
