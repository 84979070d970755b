// What one keystroke costs the live engine: decode_by_mode and hybrid_decode of the whole
// input, over every prefix of evaluation words and of two- and three-word phrases typed without
// spaces. Reports the 50th and 99th percentiles and the worst inputs. A second benchmark times
// the commit refiner's split (decode_with_comparison and hybrid_decode) on inputs of 10 to 60
// characters against its 150 ms budget. BM_LiveKeystrokeOneRun asks for both lists at once, as
// the session does. BM_FullEngineBuild times the bridge's warm-up build of its three engines;
// BM_LiveEngineMemory reports the resident memory of a process holding the live engine after 100
// decodes (run it alone for a clean figure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/proc_status.h"
#include "bench/typing_inputs.h"
#include "bridge/src/warmup.h"
#include "core/src/decoder/modes.h"
#include "core/src/decoder/transliterator.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

using namespace bench;

template <typename Work>
std::vector<Timing> time_each(const std::vector<std::string>& inputs, Work&& work) {
  std::vector<Timing> timings;
  timings.reserve(inputs.size());
  for (const auto& input : inputs) {
    const auto start = std::chrono::steady_clock::now();
    work(input);
    const auto end = std::chrono::steady_clock::now();
    timings.push_back({std::chrono::duration<double, std::milli>(end - start).count(), input});
  }
  return timings;
}

// Times `decode` of every keystroke input on the live engine with an empty history.
template <typename Decode>
void live_keystrokes(benchmark::State& state, const char* label, Decode&& decode) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto engine = engine_or_skip(state, "live");
  if (!engine) return;
  const auto inputs = keystroke_inputs(*words);
  const UserHistory history;
  std::vector<Timing> timings;
  for (auto _ : state) {
    timings = time_each(inputs, [&](const std::string& input) { decode(*engine, input, history); });
  }
  // The floor and the growth: p50 by input length.
  constexpr std::pair<std::size_t, std::size_t> kBands[] = {{1, 5}, {6, 10}, {11, 20}, {21, 999}};
  for (const auto& [low, high] : kBands) {
    std::vector<double> band;
    for (const Timing& t : timings) {
      if (t.input.size() >= low && t.input.size() <= high) band.push_back(t.ms);
    }
    const std::string name = "p50_len" + std::to_string(low) + "_" +
                             (high == 999 ? std::string("up") : std::to_string(high)) + "_ms";
    state.counters[name] = percentile(std::move(band), 0.50);
  }
  // Targets: p99 under 5 ms, no input of up to 20 characters over 16 ms.
  report(state, std::move(timings), label, 16.0, 20);
}

void BM_LiveKeystroke(benchmark::State& state) {
  live_keystrokes(
      state, "live keystroke",
      [](const Transliterator& engine, const std::string& input, const UserHistory& history) {
        benchmark::DoNotOptimize(decode_by_mode(engine, input, history));
        benchmark::DoNotOptimize(hybrid_decode(engine, input, history));
      });
}
BENCHMARK(BM_LiveKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same keystroke as the session asks for it: both lists from one run of each decoder.
void BM_LiveKeystrokeOneRun(benchmark::State& state) {
  live_keystrokes(
      state, "live keystroke, one run",
      [](const Transliterator& engine, const std::string& input, const UserHistory& history) {
        benchmark::DoNotOptimize(decode_texts_and_phrases(engine, input, history));
      });
}
BENCHMARK(BM_LiveKeystrokeOneRun)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CommitRefinerSplit(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto engine = engine_or_skip(state, "commit");
  if (!engine) return;
  const auto inputs = commit_inputs(*words);
  const UserHistory history;
  std::vector<Timing> timings;
  for (auto _ : state) {
    timings = time_each(inputs, [&](const std::string& input) {
      benchmark::DoNotOptimize(decode_with_comparison(*engine, input, history));
    });
  }
  // Budget of the commit refiner: 150 ms; the counter reports inputs past it.
  report(state, std::move(timings), "commit refiner", 150.0, 60);
}
BENCHMARK(BM_CommitRefinerSplit)->Iterations(1)->Unit(benchmark::kMillisecond);

// The bridge's warm-up: parse the compiled data, open the image, build the shared lexicon and
// the three engines over it. Reports the median and the slowest of five builds.
void BM_FullEngineBuild(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto built = build_full_engine();
      const auto end = std::chrono::steady_clock::now();
      if (!built) {
        state.SkipWithError(built.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(built);
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  state.counters["build_p50_ms"] = percentile(ms, 0.50);
  state.counters["build_max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_FullEngineBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LiveEngineMemory(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  for (auto _ : state) {
    auto engine = engine_or_skip(state, "live");
    if (!engine) return;
    state.counters["rss_built_mb"] = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    const auto inputs = keystroke_inputs(*words);
    const UserHistory history;
    const std::size_t step = std::max<std::size_t>(1, inputs.size() / 100);
    for (std::size_t i = 0, n = 0; i < inputs.size() && n < 100; i += step, ++n) {
      benchmark::DoNotOptimize(decode_texts_and_phrases(*engine, inputs[i], history));
    }
    state.counters["rss_mb"] = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    state.counters["rss_anon_mb"] = static_cast<double>(status_kb("RssAnon")) / 1024.0;
    state.counters["rss_file_mb"] = static_cast<double>(status_kb("RssFile")) / 1024.0;
  }
}
BENCHMARK(BM_LiveEngineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
