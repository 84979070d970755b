// The warm-up's reads of the built-in compiled lexicon and next-word statistics, and the key
// list the lexicon assembly makes from the entries.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"

namespace lotrevan {
namespace {

// Heap bytes in use, as the allocator counts them.
double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// The heap that `parse` leaves held by its result, in MB.
template <typename Parse>
void report_heap(benchmark::State& state, Parse parse) {
  const double before = heap_in_use();
  auto result = parse();
  state.counters["heap_mb"] = (heap_in_use() - before) / 1e6;
}

void BM_ParseCompiledLexicon(benchmark::State& state) {
  for (auto _ : state) {
    auto entries = parse_builtin_compiled_lexicon();
    if (!entries) std::abort();
    benchmark::DoNotOptimize(entries);
  }
  report_heap(state, parse_builtin_compiled_lexicon);
}
BENCHMARK(BM_ParseCompiledLexicon)->Unit(benchmark::kMillisecond);

void BM_ParseNextWordStats(benchmark::State& state) {
  for (auto _ : state) {
    auto stats = parse_builtin_next_word_stats();
    if (!stats) std::abort();
    benchmark::DoNotOptimize(stats);
  }
  report_heap(state, parse_builtin_next_word_stats);
}
BENCHMARK(BM_ParseNextWordStats)->Unit(benchmark::kMillisecond);

void BM_LexiconKeyList(benchmark::State& state) {
  const auto entries = parse_builtin_compiled_lexicon();
  if (!entries) std::abort();
  for (auto _ : state) {
    std::vector<std::string> keys;
    keys.reserve(entries->size());
    for (const auto& entry : *entries) keys.emplace_back(entry.key);
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_LexiconKeyList)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
