// What one keystroke costs the live engine: decode_by_mode and hybrid_decode of the whole
// input, over every prefix of evaluation words and of two- and three-word phrases typed without
// spaces. Reports the 50th and 99th percentiles and the worst inputs. A second benchmark times
// the commit refiner's split (decode_with_comparison and hybrid_decode) on inputs of 10 to 60
// characters against its 150 ms budget. BM_LiveKeystrokeOneRun asks for both lists at once, as
// the session does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/decoder/modes.h"
#include "core/src/decoder/transliterator.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

// Every n-th evaluation row keeps a run of the benchmark to a few seconds.
constexpr std::size_t kWordStride = 23;
constexpr std::size_t kPhraseStride = 61;
constexpr std::size_t kWorstShown = 10;

// The romanized column as the session's raw input holds it: printable ASCII without spaces,
// letters folded to lower case.
std::string typed_form(std::string_view roman) {
  std::string out;
  for (char c : roman) {
    if (c <= ' ' || c > '~') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::optional<std::vector<std::string>> dev_words() {
  std::ifstream file(std::string(LOTREVAN_SOURCE_DIR) + "/../shared/eval/dev.tsv");
  if (!file) return std::nullopt;
  std::vector<std::string> words;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string typed = typed_form(std::string_view(line).substr(0, tab));
    if (!typed.empty()) words.push_back(std::move(typed));
  }
  return words;
}

std::vector<std::string> phrases(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < words.size(); i += kPhraseStride) {
    out.push_back(words[i] + words[i + 1]);
    out.push_back(words[i] + words[i + 1] + words[i + 2]);
  }
  return out;
}

std::vector<std::string> keystroke_inputs(const std::vector<std::string>& words) {
  std::vector<std::string> typed;
  for (std::size_t i = 0; i < words.size(); i += kWordStride) typed.push_back(words[i]);
  for (auto& phrase : phrases(words)) typed.push_back(std::move(phrase));
  std::set<std::string> seen;
  std::vector<std::string> inputs;
  for (const auto& text : typed) {
    for (std::size_t n = 1; n <= text.size(); ++n) {
      std::string prefix = text.substr(0, n);
      if (seen.insert(prefix).second) inputs.push_back(std::move(prefix));
    }
  }
  return inputs;
}

std::vector<std::string> commit_inputs(const std::vector<std::string>& words) {
  std::vector<std::string> inputs;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < words.size(); i += kPhraseStride) {
    std::string text;
    for (std::size_t j = i; j < words.size() && text.size() < 60; ++j) {
      text += words[j];
      if (text.size() >= 10 && text.size() <= 60 && seen.insert(text).second)
        inputs.push_back(text);
    }
  }
  return inputs;
}

struct Timing {
  double ms;
  std::string input;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void report(benchmark::State& state, std::vector<Timing> timings, const char* label,
            double limit_ms, std::size_t limit_chars) {
  std::vector<double> ms;
  for (const auto& t : timings) ms.push_back(t.ms);
  std::sort(timings.begin(), timings.end(),
            [](const Timing& a, const Timing& b) { return a.ms > b.ms; });
  std::size_t over = 0;
  for (const auto& t : timings) {
    if (t.input.size() <= limit_chars && t.ms > limit_ms) ++over;
  }
  state.counters["inputs"] = static_cast<double>(timings.size());
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = timings.empty() ? 0.0 : timings.front().ms;
  state.counters["over_limit"] = static_cast<double>(over);
  state.counters["over_5ms"] = static_cast<double>(
      std::count_if(ms.begin(), ms.end(), [](double value) { return value > 5.0; }));
  std::fprintf(stderr, "%s: worst inputs\n", label);
  for (std::size_t i = 0; i < timings.size() && i < kWorstShown; ++i) {
    std::fprintf(stderr, "  %8.3f ms  %zu chars  %s\n", timings[i].ms, timings[i].input.size(),
                 timings[i].input.c_str());
  }
}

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

void BM_LiveKeystroke(benchmark::State& state) {
  const auto words = dev_words();
  if (!words) {
    state.SkipWithError("../shared/eval/dev.tsv not found; skipped");
    return;
  }
  auto engine = engine_for_role("live");
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  const auto inputs = keystroke_inputs(*words);
  const UserHistory history;
  std::vector<Timing> timings;
  for (auto _ : state) {
    timings = time_each(inputs, [&](const std::string& input) {
      benchmark::DoNotOptimize(decode_by_mode(*engine, input, history));
      benchmark::DoNotOptimize(hybrid_decode(*engine, input, history));
    });
  }
  // Targets: p99 under 5 ms, no input of up to 20 characters over 16 ms.
  report(state, std::move(timings), "live keystroke", 16.0, 20);
}
BENCHMARK(BM_LiveKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same keystroke as the session asks for it: both lists from one run of each decoder.
void BM_LiveKeystrokeOneRun(benchmark::State& state) {
  const auto words = dev_words();
  if (!words) {
    state.SkipWithError("../shared/eval/dev.tsv not found; skipped");
    return;
  }
  auto engine = engine_for_role("live");
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  const auto inputs = keystroke_inputs(*words);
  const UserHistory history;
  std::vector<Timing> timings;
  for (auto _ : state) {
    timings = time_each(inputs, [&](const std::string& input) {
      benchmark::DoNotOptimize(decode_texts_and_phrases(*engine, input, history));
    });
  }
  report(state, std::move(timings), "live keystroke, one run", 16.0, 20);
}
BENCHMARK(BM_LiveKeystrokeOneRun)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CommitRefinerSplit(benchmark::State& state) {
  const auto words = dev_words();
  if (!words) {
    state.SkipWithError("../shared/eval/dev.tsv not found; skipped");
    return;
  }
  auto engine = engine_for_role("commit");
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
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

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
