// Search index build and fuzzy search latency.
//
// Run from the repository root: the queries are prefixes (1 to 20 characters)
// of the romanized words of ../shared/eval/dev.tsv, read at run time; without
// that file the search benchmarks are skipped. Besides the built-in lexicon, a
// synthetic lexicon of about 60,000 generated keys shows the cost at the size
// of a complete lexicon.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/search_index.h"
#include "tools/data/build/image_writer.h"

// Heap bytes in use, counted by the replaced global allocation functions
// below: the index's own footprint is the difference across its build. The
// replacements pair malloc with free, which the compiler cannot see through
// once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::int64_t> live_heap_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live_heap_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_heap_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace lotrevan {
namespace {

constexpr std::size_t kQueriesPerLength = 300;
constexpr std::size_t kMaxQueryChars = 20;

SearchIndexKind index_kind(bool symspell) {
  return symspell ? SearchIndexKind::SymSpell : SearchIndexKind::NGram;
}

// Romanized-looking keys made of one to three syllables, with Khmer-looking targets.
std::vector<LexiconRecord> synthetic_records() {
  const char* onsets[] = {"k", "kh", "g",  "ch", "chh", "j",  "nh", "d",  "t",  "th",
                          "n", "b",  "p",  "ph", "m",   "y",  "r",  "l",  "v",  "s",
                          "h", "or", "ng", "sr", "kr",  "pr", "tr", "st", "sn", "kn"};
  const char* rimes[] = {"a",  "aa",   "e",   "ei",  "i",  "ou",  "o",  "oa", "ea",
                         "ie", "ue",   "ay",  "aoy", "am", "ang", "an", "ar", "ak",
                         "at", "oung", "euy", "ol",  "um", "ith", "ab"};
  std::vector<std::string> syllables;
  for (const char* onset : onsets) {
    for (const char* rime : rimes) syllables.push_back(std::string(onset) + rime);
  }
  std::vector<LexiconRecord> records;
  std::set<std::string> seen;
  std::uint64_t state = 88172645463325252ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  while (records.size() < 60000) {
    const std::size_t parts = 1 + next() % 3;
    std::string key;
    for (std::size_t i = 0; i < parts; ++i) key += syllables[next() % syllables.size()];
    if (!seen.insert(key).second) continue;
    std::string target;
    for (std::size_t i = 0; i < 2 + key.size() / 2; ++i) {
      append_utf8(target, static_cast<char32_t>(0x1780 + next() % 0x33));
    }
    records.push_back({key, target, static_cast<std::uint32_t>(1 + next() % 5000), "km"});
  }
  return records;
}

std::vector<CompiledLexiconEntry> compiled_from(const std::vector<LexiconRecord>& records) {
  std::vector<CompiledLexiconEntry> entries;
  entries.reserve(records.size());
  for (const LexiconRecord& record : records) {
    CompiledLexiconEntry entry;
    entry.key = record.key;
    entry.target = record.target;
    entry.tag = record.tag;
    entry.frequency = record.frequency;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> keys_of(const std::vector<CompiledLexiconEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.emplace_back(entry.key);
  return keys;
}

enum Which {
  kBuiltinNGram,
  kBuiltinSymSpell,
  kBuiltinFirstPhase,
  kSyntheticNGram,
  kSyntheticSymSpell,
  kSyntheticFirstPhase,
  kWhichCount
};
const char* kWhichNames[] = {"builtin/ngram",   "builtin/symspell",   "builtin/first_phase",
                             "synthetic/ngram", "synthetic/symspell", "synthetic/first_phase"};

struct Fixture {
  std::vector<LexiconRecord> records;  // the synthetic lexicons' entries view these
  std::vector<std::string> builtin_keys;
  std::vector<std::string> synthetic_keys;
  std::vector<std::byte> synthetic_image;
  std::shared_ptr<const LegacyData> lexicons[kWhichCount];
};

const Fixture& fixture() {
  static const Fixture* built = [] {
    auto* f = new Fixture;
    auto builtin = parse_compiled_lexicon(builtin_compiled_lexicon());
    auto image = DictionaryImage::open();
    if (!builtin || !image) std::abort();
    f->builtin_keys = keys_of(*builtin);

    f->records = synthetic_records();
    const std::vector<LexiconRecord>& records = f->records;
    ImageInput input;
    input.records = records;
    f->synthetic_image = write_dictionary_image(input);
    auto synthetic = DictionaryImage::open_bytes(f->synthetic_image);
    if (!synthetic) std::abort();
    f->synthetic_keys = keys_of(compiled_from(records));

    for (bool symspell : {false, true}) {
      f->lexicons[symspell ? kBuiltinSymSpell : kBuiltinNGram] =
          build_legacy_data(*builtin, CorpusStats{}, NextWordStats{}, *image, index_kind(symspell));
      f->lexicons[symspell ? kSyntheticSymSpell : kSyntheticNGram] = build_legacy_data(
          compiled_from(records), CorpusStats{}, NextWordStats{}, *synthetic, index_kind(symspell));
    }
    f->lexicons[kBuiltinFirstPhase] = build_first_phase_legacy_data(*builtin, *image);
    f->lexicons[kSyntheticFirstPhase] =
        build_first_phase_legacy_data(compiled_from(records), *synthetic);
    return f;
  }();
  return *built;
}

// Distinct prefixes of `chars` characters of the dev words, spread over the file.
const std::vector<std::string>& queries_of_length(std::size_t chars) {
  static const std::vector<std::vector<std::string>> by_length = [] {
    std::vector<std::vector<std::string>> lists(kMaxQueryChars + 1);
    std::ifstream in("../shared/eval/dev.tsv");
    if (!in) return lists;
    std::vector<std::string> words;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      const std::string word = line.substr(0, line.find('\t'));
      if (is_valid_utf8(word) && !word.empty()) words.push_back(word);
    }
    for (std::size_t n = 1; n <= kMaxQueryChars; ++n) {
      std::vector<std::string> all;
      std::set<std::string> seen;
      for (const std::string& word : words) {
        if (char_count(word) < n) continue;
        std::string prefix(char_slice(word, 0, n));
        if (seen.insert(prefix).second) all.push_back(std::move(prefix));
      }
      const std::size_t step = std::max<std::size_t>(1, all.size() / kQueriesPerLength);
      for (std::size_t i = 0; i < all.size() && lists[n].size() < kQueriesPerLength; i += step) {
        lists[n].push_back(all[i]);
      }
    }
    return lists;
  }();
  return by_length[chars];
}

void BM_SearchIndexBuild(benchmark::State& state) {
  const bool synthetic = state.range(0) == 1;
  const bool symspell = state.range(1) == 1;
  const auto& keys = synthetic ? fixture().synthetic_keys : fixture().builtin_keys;
  for (auto _ : state) {
    SearchIndex index = SearchIndex::build(keys, index_kind(symspell));
    benchmark::DoNotOptimize(index);
  }
  state.SetLabel(std::string(synthetic ? "synthetic/" : "builtin/") +
                 (symspell ? "symspell" : "ngram") + " keys=" + std::to_string(keys.size()));
}
BENCHMARK(BM_SearchIndexBuild)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The heap an index keeps once built (counted by the allocation functions above).
void BM_SearchIndexHeap(benchmark::State& state) {
  const bool synthetic = state.range(0) == 1;
  const bool symspell = state.range(1) == 1;
  const auto& keys = synthetic ? fixture().synthetic_keys : fixture().builtin_keys;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::int64_t before = live_heap_bytes.load();
    auto index = std::make_unique<SearchIndex>(SearchIndex::build(keys, index_kind(symspell)));
    bytes = live_heap_bytes.load() - before;
    benchmark::DoNotOptimize(index);
  }
  state.counters["heap_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(std::string(synthetic ? "synthetic/" : "builtin/") +
                 (symspell ? "symspell" : "ngram") + " keys=" + std::to_string(keys.size()));
}
BENCHMARK(BM_SearchIndexHeap)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Times every query separately and reports the percentiles of one search:
// the whole fuzzy search, or (`index_only`) the index's part of it.
void run_queries(benchmark::State& state, const LegacyData& lexicon,
                 const std::vector<std::string>& queries, bool index_only = false) {
  static const UserHistory kNoHistory;
  std::vector<double> micros;
  for (auto _ : state) {
    for (const std::string& query : queries) {
      const auto start = std::chrono::steady_clock::now();
      if (index_only) {
        auto result = lexicon.search_index.search_keys(query);
        benchmark::DoNotOptimize(result);
      } else {
        auto result = lexicon.fuzzy_search(query, kNoHistory, 20);
        benchmark::DoNotOptimize(result);
      }
      const auto end = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

// Queries of the benchmark's length on the lexicon of its first argument: the whole fuzzy
// search, or (`index_only`) the index's search alone.
void queries_by_length(benchmark::State& state, bool index_only) {
  const auto which = static_cast<std::size_t>(state.range(0));
  const auto chars = static_cast<std::size_t>(state.range(1));
  const auto& queries = queries_of_length(chars);
  if (queries.empty()) {
    state.SkipWithError("../shared/eval/dev.tsv not found (run from the repository root)");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(kWhichNames[which]);
  run_queries(state, *fixture().lexicons[which], queries, index_only);
}

void BM_FuzzySearch(benchmark::State& state) { queries_by_length(state, false); }
BENCHMARK(BM_FuzzySearch)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kWhichCount - 1, 1),
                   {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The index's search alone (SearchIndex::search_keys, as the fuzzy search
// calls it), without the reading of targets from the image that the fuzzy
// search adds to it.
void BM_SearchIndexQuery(benchmark::State& state) { queries_by_length(state, true); }
BENCHMARK(BM_SearchIndexQuery)
    ->ArgsProduct({{kBuiltinNGram, kBuiltinSymSpell, kSyntheticNGram}, {2, 4, 10, 15}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// All lengths at once: the p99 of the whole query mix.
void BM_FuzzySearchAllLengths(benchmark::State& state) {
  const auto which = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> queries;
  for (std::size_t n = 1; n <= kMaxQueryChars; ++n) {
    const auto& list = queries_of_length(n);
    queries.insert(queries.end(), list.begin(), list.end());
  }
  if (queries.empty()) {
    state.SkipWithError("../shared/eval/dev.tsv not found (run from the repository root)");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(kWhichNames[which]);
  run_queries(state, *fixture().lexicons[which], queries);
}
BENCHMARK(BM_FuzzySearchAllLengths)
    ->DenseRange(0, kWhichCount - 1, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
