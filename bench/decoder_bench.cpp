// Composer and legacy decoder over the full built-in lexicon, for inputs of 1 to 30 characters
// made of prefixes and concatenations of the evaluation words. Each benchmark reports the 50th
// and 99th percentiles of a single call in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/composer/composer.h"
#include "core/src/decoder/legacy.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

// Also the largest argument the benchmarks may take, because inputs_for() indexes the lists by
// length without a check.
constexpr std::size_t kMaxChars = 30;
constexpr std::size_t kInputsPerLength = 64;

// A missing file gives an empty list, which run_timed() later reports as a skipped benchmark.
std::vector<std::string> dev_words() {
  std::vector<std::string> words;
  std::ifstream file(std::string(LOTREVAN_SOURCE_DIR) + "/../shared/eval/dev.tsv");
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    std::string roman = line.substr(0, tab);
    // Romanized words as a user types them: lower-case ASCII letters only.
    if (std::all_of(roman.begin(), roman.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.push_back(std::move(roman));
    }
  }
  return words;
}

// inputs[L] holds inputs of exactly L characters: prefixes of single words first, then
// prefixes of runs of consecutive words.
const std::vector<std::vector<std::string>>& inputs_by_length() {
  // Built once, on the first call, and shared by all the benchmarks; the returned reference stays
  // valid until the program ends.
  static const auto inputs = [] {
    std::vector<std::vector<std::string>> by_length(kMaxChars + 1);
    const auto words = dev_words();
    if (words.empty()) return by_length;
    // Spreads the starting words over the whole file instead of taking its head: 5000 words give a
    // stride of 5 and 1000 starts. Below 1994 words the stride is 1.
    const std::size_t stride = std::max<std::size_t>(1, words.size() / 997);
    for (std::size_t i = 0; i < words.size(); i += stride) {
      std::string run;
      for (std::size_t k = 0; k < 6 && i + k < words.size(); ++k) {
        run += words[i + k];
        for (std::size_t len = 1; len <= kMaxChars && len <= run.size(); ++len) {
          // Prefixes that end inside the earlier words were added in earlier rounds. With "sok"
          // and then "sabay" the run has 8 characters: the first round adds lengths 1 to 3, the
          // second skips up to 8 - 5 = 3 and adds 4 to 8.
          if (k > 0 && len <= run.size() - words[i + k].size()) continue;
          if (by_length[len].size() < kInputsPerLength)
            by_length[len].push_back(run.substr(0, len));
        }
      }
    }
    return by_length;
  }();
  return inputs;
}

// An empty `error` means that `full` and `composer` are set. It says nothing about `phase_a`,
// which may still be absent and is checked on its own.
struct Engines {
  std::shared_ptr<const LegacyData> full;
  std::shared_ptr<const Composer> composer;
  std::optional<Transliterator> phase_a;
  std::string error;
};

// The first call builds everything. Each benchmark gets here before its timing loop, so the build
// stays out of the samples.
const Engines& engines() {
  static const Engines e = [] {
    Engines out;
    auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
    auto image = DictionaryImage::open();
    if (!entries || !image) {
      out.error = !entries ? entries.error().message : image.error().message;
      return out;
    }
    // The statistics are empty, so this decoder works from the lexicon alone. `entries` is moved
    // from here and must not be read afterwards.
    out.full = build_legacy_data(std::move(*entries), CorpusStats{}, NextWordStats{}, *image);
    out.composer = std::make_shared<const Composer>(Composer{*image});
    auto phase_a = Transliterator::from_default_phase_a_data();
    // A failure here leaves `error` empty, so the benchmarks that don't need this engine still
    // run.
    if (phase_a) out.phase_a = std::move(*phase_a);
    return out;
  }();
  return e;
}

std::vector<std::string> inputs_for(const benchmark::State& state) {
  const auto& by_length = inputs_by_length();
  // The mixed case joins the lists in order of length, from 1 to 30 characters.
  if (state.range(0) == 0) {
    std::vector<std::string> all;
    for (const auto& list : by_length) all.insert(all.end(), list.begin(), list.end());
    return all;
  }
  return by_length[static_cast<std::size_t>(state.range(0))];
}

// Times `call` once per iteration, cycling through the inputs, and reports percentiles.
template <typename Call>
void run_timed(benchmark::State& state, Call call) {
  if (!engines().error.empty()) {
    state.SkipWithError(("built-in data unavailable: " + engines().error).c_str());
    return;
  }
  const auto inputs = inputs_for(state);
  if (inputs.empty()) {
    state.SkipWithError("no inputs (../shared/eval/dev.tsv missing?)");
    return;
  }
  std::vector<double> micros;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& input = inputs[next];
    next = (next + 1) % inputs.size();
    const auto start = std::chrono::steady_clock::now();
    call(input);
    // The end time is read before the vector grows, so a reallocation doesn't enter the sample. It
    // does enter the library's own time column, so the counters are the figures for a single call.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  // Takes index p * n, rounded down and capped at the last sample: 64 samples give index 32 for
  // the median. Needs sorted, non-empty samples; the timing loop provides at least one.
  auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = micros.back();
}

void BM_Compose(benchmark::State& state) {
  run_timed(state, [](const std::string& input) {
    benchmark::DoNotOptimize(engines().composer->compose(input));
  });
}

void BM_LegacyDecodeFull(benchmark::State& state) {
  const UserHistory history;
  run_timed(state, [&](const std::string& input) {
    // Composing is part of the timed call, so these figures include what BM_Compose measures.
    const Composition composition = engines().composer->compose(input);
    benchmark::DoNotOptimize(
        legacy_decode(*engines().full, 20, DecodeRequest{input, history, composition}));
  });
}

// What one keystroke costs the first-phase engine: compose, then the legacy decode.
void BM_PhaseADecode(benchmark::State& state) {
  // If the built-in data failed as a whole, this test is passed over and run_timed() reports the
  // more precise error.
  if (engines().error.empty() && !engines().phase_a) {
    state.SkipWithError("first-phase engine unavailable");
    return;
  }
  const UserHistory history;
  run_timed(state, [&](const std::string& input) {
    // Uses the engine's own composer, lexicon and search limit, not the shared composer and the
    // fixed limit of 20 used above.
    const Transliterator& engine = *engines().phase_a;
    const Composition composition = engine.composer->compose(input);
    benchmark::DoNotOptimize(legacy_decode(*engine.legacy_lexicon, engine.legacy_search_limit,
                                           DecodeRequest{input, history, composition}));
  });
}

// Argument: input length in characters; 0 mixes every length from 1 to 30.
BENCHMARK(BM_Compose)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(30);
BENCHMARK(BM_LegacyDecodeFull)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(30);
BENCHMARK(BM_PhaseADecode)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Arg(30);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
