// Span lookups alone, as a keystroke makes them: for every keystroke input of bench/typing_inputs.h
// on the live engine, the candidates of each span of up to eight characters that ends at the
// typed character, with one decode scratch per input (what a decode remembers is forgotten
// between inputs). Reports the time of each input's lookups: p50, p99 and the total.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/typing_inputs.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/src/decoder/span_lookup.h"
#include "core/src/decoder/transliterator.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

using namespace bench;

void BM_SpanLookupsPerKeystroke(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto engine = engine_for_role("live");
  if (!engine || !engine->weighted_span) {
    state.SkipWithError("no live weighted-span engine");
    return;
  }
  const WeightedSpanContext& context = *engine->weighted_span;
  const auto inputs = keystroke_inputs(*words);
  std::vector<Timing> timings;
  double total_ms = 0.0;
  for (auto _ : state) {
    timings.clear();
    total_ms = 0.0;
    for (const auto& input : inputs) {
      const auto start = std::chrono::steady_clock::now();
      {
        ScratchLease lease(context.scratch_pool.get());
        const std::uint64_t end = input.size();
        for (std::uint64_t length = 1; length <= 8 && length <= end; ++length) {
          const std::uint64_t begin = end - length;
          benchmark::DoNotOptimize(span_candidates(
              context, begin, end, std::string_view(input).substr(begin, length), lease.get()));
        }
      }
      const auto stop = std::chrono::steady_clock::now();
      const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
      total_ms += ms;
      timings.push_back({ms, input});
    }
  }
  state.counters["total_ms"] = total_ms;
  report(state, std::move(timings), "span lookups per keystroke", 16.0, 0);
}
BENCHMARK(BM_SpanLookupsPerKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
