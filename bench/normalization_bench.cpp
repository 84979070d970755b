// roman_variants and normalize_roman on the short spans the weighted-span decoder looks up
// at every keystroke.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
namespace {

// Typical spans of 2 to 10 characters, with the doubled letters, digraphs and endings that
// make the variant steps do work.
const std::vector<std::string>& spans() {
  static const std::vector<std::string> kSpans = {
      "ka",      "bong",    "chhnam",  "srolanh", "kors",  "soursdey",  "tt",
      "phnom",   "thngai",  "khmer",   "jea",     "bbong", "chamroeun", "sabay",
      "aoy",     "knhom",   "tteuk",   "psar",    "kiet",  "mouy",      "rien",
      "Sabay!",  "kampuch", "ngeak",   "pteah",   "veal",  "chhaeuk",   "aaaeng",
      "ban",     "neak",    "teahean", "jeung",   "pisa",  "kompong",   "bbb",
      "reachea", "dd",      "samrap",  "knong",   "tngai", "p",         "yk",
  };
  return kSpans;
}

void BM_RomanVariants(benchmark::State& state) {
  const auto& inputs = spans();
  std::size_t i = 0;
  for (auto _ : state) {
    auto variants = roman_variants(inputs[i]);
    benchmark::DoNotOptimize(variants);
    if (++i == inputs.size()) i = 0;
  }
}
BENCHMARK(BM_RomanVariants);

void BM_RomanVariantsByLength(benchmark::State& state) {
  const std::string pattern = "chhnamsrolanhkors";
  const std::string input = pattern.substr(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto variants = roman_variants(input);
    benchmark::DoNotOptimize(variants);
  }
}
BENCHMARK(BM_RomanVariantsByLength)->DenseRange(2, 10, 2);

void BM_NormalizeRomanAscii(benchmark::State& state) {
  const auto& inputs = spans();
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = normalize_roman(inputs[i]);
    benchmark::DoNotOptimize(text);
    if (++i == inputs.size()) i = 0;
  }
}
BENCHMARK(BM_NormalizeRomanAscii);

void BM_NormalizeRomanMixed(benchmark::State& state) {
  // Latin-1 capitals and symbols go through the case mapping, Khmer does not.
  const std::string input = "\u00C0bc \u1780\u17B6\u179A \u212Aelvin \u00C9t\u00C9";
  for (auto _ : state) {
    auto text = normalize_roman(input);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NormalizeRomanMixed);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
