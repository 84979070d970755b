// The parts of one live keystroke, timed apart: the composer, the legacy decode and the
// weighted-span decode (the path search), over every prefix of the keystroke benchmark's
// phrases. Besides each part's p50 and p99 it reports what the slowest 1 % of keystrokes (by
// the three parts together) spend in each part, which is where the p99 goes.
//
// Run from the repository root: the inputs come from ../shared/eval/dev.tsv, read at run time;
// without that file the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/typing_inputs.h"
#include "core/src/decoder/legacy.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/decoder/weighted_span.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

using namespace bench;

struct PartTimes {
  double compose_ms = 0.0;
  double legacy_ms = 0.0;
  double path_ms = 0.0;
  std::size_t chars = 0;
  const std::string* input = nullptr;

  double total() const { return compose_ms + legacy_ms + path_ms; }
};

template <typename Field>
std::vector<double> column(const std::vector<PartTimes>& rows, Field&& field) {
  std::vector<double> values;
  values.reserve(rows.size());
  for (const auto& row : rows) values.push_back(field(row));
  return values;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void BM_LiveKeystrokeParts(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto engine = engine_or_skip(state, "live");
  if (!engine) return;
  if (!engine->weighted_span) {
    state.SkipWithError("the live engine has no weighted-span decoder");
    return;
  }
  const auto inputs = keystroke_inputs(*words);
  const UserHistory history;
  std::vector<PartTimes> rows;
  for (auto _ : state) {
    rows.clear();
    rows.reserve(inputs.size());
    for (const auto& input : inputs) {
      PartTimes row;
      row.input = &input;
      row.chars = input.size();
      Composition composition;
      row.compose_ms = time_ms([&] { composition = engine->composer->compose(input); });
      const DecodeRequest request{input, history, composition};
      row.legacy_ms = time_ms([&] {
        benchmark::DoNotOptimize(
            legacy_decode(*engine->legacy_lexicon, engine->legacy_search_limit, request));
      });
      row.path_ms = time_ms(
          [&] { benchmark::DoNotOptimize(weighted_span_decode(*engine->weighted_span, request)); });
      rows.push_back(row);
    }
  }

  state.counters["inputs"] = static_cast<double>(rows.size());
  state.counters["compose_p50_ms"] =
      percentile(column(rows, [](auto& r) { return r.compose_ms; }), 0.5);
  state.counters["legacy_p50_ms"] =
      percentile(column(rows, [](auto& r) { return r.legacy_ms; }), 0.5);
  state.counters["path_p50_ms"] = percentile(column(rows, [](auto& r) { return r.path_ms; }), 0.5);
  state.counters["legacy_p99_ms"] =
      percentile(column(rows, [](auto& r) { return r.legacy_ms; }), 0.99);
  state.counters["path_p99_ms"] = percentile(column(rows, [](auto& r) { return r.path_ms; }), 0.99);
  state.counters["sum_p99_ms"] = percentile(column(rows, [](auto& r) { return r.total(); }), 0.99);

  // The slowest 1 % by the parts together: their mean length and what each part takes there.
  std::sort(rows.begin(), rows.end(),
            [](const PartTimes& a, const PartTimes& b) { return a.total() > b.total(); });
  const std::vector<PartTimes> slowest(
      rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(
                                       rows.size() / 100, rows.empty() ? 0 : 1)));
  state.counters["slow1pc_chars"] =
      mean(column(slowest, [](auto& r) { return static_cast<double>(r.chars); }));
  state.counters["slow1pc_compose_ms"] =
      mean(column(slowest, [](auto& r) { return r.compose_ms; }));
  state.counters["slow1pc_legacy_ms"] = mean(column(slowest, [](auto& r) { return r.legacy_ms; }));
  state.counters["slow1pc_path_ms"] = mean(column(slowest, [](auto& r) { return r.path_ms; }));

  std::fprintf(stderr, "live keystroke parts: slowest inputs (compose / legacy / path ms)\n");
  for (std::size_t i = 0; i < slowest.size() && i < 15; ++i) {
    const PartTimes& r = slowest[i];
    std::fprintf(stderr, "  %7.3f %7.3f %7.3f  %zu chars  %s\n", r.compose_ms, r.legacy_ms,
                 r.path_ms, r.chars, r.input->substr(0, 60).c_str());
  }
}
BENCHMARK(BM_LiveKeystrokeParts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
