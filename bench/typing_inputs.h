// What the keystroke benchmarks type: sampled words of the evaluation list (read at run time,
// never at build time) and two- and three-word phrases typed without spaces, with the
// percentile helpers they report through.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lotrevan::bench {

// Every n-th evaluation row keeps a run of a benchmark to a few seconds.
inline constexpr std::size_t kWordStride = 23;
inline constexpr std::size_t kPhraseStride = 61;

// The romanized column as the session's raw input holds it: printable ASCII without spaces,
// letters folded to lower case.
inline std::string typed_form(std::string_view roman) {
  std::string out;
  for (char c : roman) {
    if (c <= ' ' || c > '~') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The typed forms of ../shared/eval/dev.tsv beside the repository, or nothing without it.
inline std::optional<std::vector<std::string>> dev_words() {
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

// dev_words(), or nothing with the benchmark marked skipped.
inline std::optional<std::vector<std::string>> dev_words_or_skip(benchmark::State& state) {
  auto words = dev_words();
  if (!words) state.SkipWithError("../shared/eval/dev.tsv not found; skipped");
  return words;
}

// Milliseconds `work` takes on the monotonic clock.
template <typename Work>
double time_ms(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Two- and three-word phrases from every kPhraseStride-th word, typed without spaces.
inline std::vector<std::string> phrases(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < words.size(); i += kPhraseStride) {
    out.push_back(words[i] + words[i + 1]);
    out.push_back(words[i] + words[i + 1] + words[i + 2]);
  }
  return out;
}

// The whole texts typed: every kWordStride-th word, then the phrases.
inline std::vector<std::string> typed_texts(const std::vector<std::string>& words) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < words.size(); i += kWordStride) texts.push_back(words[i]);
  for (auto& phrase : phrases(words)) texts.push_back(std::move(phrase));
  return texts;
}

// Every distinct prefix of the typed texts: the inputs a keystroke decodes.
inline std::vector<std::string> keystroke_inputs(const std::vector<std::string>& words) {
  std::set<std::string> seen;
  std::vector<std::string> inputs;
  for (const auto& text : typed_texts(words)) {
    for (std::size_t n = 1; n <= text.size(); ++n) {
      std::string prefix = text.substr(0, n);
      if (seen.insert(prefix).second) inputs.push_back(std::move(prefix));
    }
  }
  return inputs;
}

// Runs of consecutive words of 10 to 60 characters: what Enter hands the commit refiner.
inline std::vector<std::string> commit_inputs(const std::vector<std::string>& words) {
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

// The value at rank p (0 to 1) of the sorted values, 0 for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline std::vector<double> millis(const std::vector<Timing>& timings) {
  std::vector<double> ms;
  ms.reserve(timings.size());
  for (const auto& t : timings) ms.push_back(t.ms);
  return ms;
}

// The slowest first.
inline void sort_slowest_first(std::vector<Timing>& timings) {
  std::sort(timings.begin(), timings.end(),
            [](const Timing& a, const Timing& b) { return a.ms > b.ms; });
}

// p50, p99 and max of the timings as counters, how many inputs of at most `limit_chars`
// characters took over `limit_ms` and how many took over 5 ms, and the slowest few inputs on
// standard error.
inline void report(benchmark::State& state, std::vector<Timing> timings, const char* label,
                   double limit_ms, std::size_t limit_chars, std::size_t worst_shown = 10) {
  const std::vector<double> ms = millis(timings);
  sort_slowest_first(timings);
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
  for (std::size_t i = 0; i < timings.size() && i < worst_shown; ++i) {
    std::fprintf(stderr, "  %8.3f ms  %zu chars  %s\n", timings[i].ms, timings[i].input.size(),
                 timings[i].input.substr(0, 60).c_str());
  }
}

}  // namespace lotrevan::bench
