// Key lookups over a synthetic image of the built-in image's size (about 60,000 entries and
// 175,000 alias keys), made by the same writer as the built-in data, and the built-in image's
// gram block index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/gram_block_index.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan {
namespace {

// Romanized-looking keys of two to four syllables.
std::vector<std::string> synthetic_keys(std::size_t count) {
  // Entries listed twice are drawn twice as often: "s" has 2 chances in 26.
  static const char* const kOnsets[] = {"k", "kh", "ch", "chh", "t",  "th", "p", "ph", "b",
                                        "d", "m",  "n",  "ng",  "nh", "s",  "h", "l",  "r",
                                        "y", "v",  "sr", "pr",  "kr", "tr", "s", "j"};
  static const char* const kVowels[] = {"a",  "ae", "ea", "ei", "ie", "ou", "o", "u",
                                        "oe", "eu", "av", "ov", "aw", "i",  "e", "aa"};
  static const char* const kCodas[] = {"", "", "m", "n", "ng", "k", "t", "p", "h", "s", "r"};
  // The standard fixes the output of mt19937 for a given seed, so the keys are the same in every
  // run. Drawing with % keeps that true across standard libraries, which a distribution class
  // would not. Repeated keys are not removed.
  std::mt19937 random(7);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string key;
    const int syllables = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < syllables; ++s) {
      key += kOnsets[random() % std::size(kOnsets)];
      key += kVowels[random() % std::size(kVowels)];
      key += kCodas[random() % std::size(kCodas)];
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// `bytes` is the buffer that `image` was opened on. It is kept beside the image and declared
// before it, so it is destroyed after it; keep that order.
struct FullSizeImage {
  std::vector<std::string> keys;
  std::vector<std::byte> bytes;
  DictionaryImage image;
  std::vector<std::string> alias_keys;
};

// Built once, on the first call. The benchmarks call it before their loops, so the time to write
// and open the image is not measured.
const FullSizeImage& full_size_image() {
  static const FullSizeImage fixture = [] {
    FullSizeImage f;
    f.keys = synthetic_keys(60000);
    ImageInput input;
    input.records.reserve(f.keys.size());
    // Targets cycle through 97 values and frequencies through 1 to 1000, so many keys share a
    // target. Record 1000 gets suffix 1000 % 97 = 30 and frequency 1.
    for (std::size_t i = 0; i < f.keys.size(); ++i) {
      input.records.push_back({f.keys[i], "\u1780" + std::to_string(i % 97),
                               static_cast<std::uint32_t>(1 + i % 1000), "km"});
    }
    f.bytes = write_dictionary_image(input);
    f.image = *DictionaryImage::open_bytes(f.bytes);
    const ByteView aliases = f.image.view(kAliasKeys);
    // Takes every 97th record of the alias key table; its first four bytes lead to the key's text.
    // About 175,000 alias keys give some 1,800 samples, spread over the whole table.
    for (std::size_t r = 0; r < aliases.size() / kKeyRecordBytes; r += 97) {
      f.alias_keys.emplace_back(*f.image.string(*read_u32_le(aliases, r * kKeyRecordBytes)));
    }
    return f;
  }();
  return fixture;
}

void BM_AliasKeyLookup(benchmark::State& state) {
  const auto& f = full_size_image();
  state.counters["alias_keys"] = static_cast<double>(f.image.record_count(kAliasKeys, 12));
  state.counters["entries"] = static_cast<double>(f.image.record_count(kEntries, 28));
  std::size_t i = 0;
  for (auto _ : state) {
    // The keys were read from this same table, so this measures lookups of keys that exist.
    auto run = f.image.lookup(kAliasKeys, kAliasPostings, f.alias_keys[i]);
    benchmark::DoNotOptimize(run);
    if (++i == f.alias_keys.size()) i = 0;
  }
}
BENCHMARK(BM_AliasKeyLookup);

void BM_ExactKeyLookup(benchmark::State& state) {
  const auto& f = full_size_image();
  std::size_t i = 0;
  for (auto _ : state) {
    auto run = f.image.lookup(kExactKeys, kExactPostings, f.keys[i]);
    benchmark::DoNotOptimize(run);
    // 7919 is prime and does not divide 60000, so each position is visited once before any
    // repeats. From 0, the eighth step goes from 55433 to 63352 - 60000 = 3352.
    i = (i + 7919) % f.keys.size();
  }
}
BENCHMARK(BM_ExactKeyLookup);

void BM_AbsentKeyLookup(benchmark::State& state) {
  const auto& f = full_size_image();
  std::size_t i = 0;
  for (auto _ : state) {
    // No syllable part contains a "q", so the text looked up equals none of the generated keys.
    // The new string is built inside the loop, so its cost is in the figure, unlike in the other
    // lookups.
    auto run = f.image.lookup(kAliasKeys, kAliasPostings, f.keys[i] + "q");
    benchmark::DoNotOptimize(run);
    i = (i + 7919) % f.keys.size();
  }
}
BENCHMARK(BM_AbsentKeyLookup);

// The built-in image, its alias keys visited in a scattered order.
void BM_BuiltinAliasKeyLookup(benchmark::State& state) {
  static const DictionaryImage image = *DictionaryImage::open();
  // Reads the static `image` above, which must therefore be initialized first.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    const ByteView aliases = image.view(kAliasKeys);
    const std::size_t count = aliases.size() / kKeyRecordBytes;
    // With no records the condition fails at once, so the % is not reached with a zero count. A
    // table of fewer than 4096 records gives some keys more than once.
    for (std::size_t i = 0, r = 0; count > 0 && i < 4096; ++i, r = (r + 7919) % count) {
      out.emplace_back(*image.string(*read_u32_le(aliases, r * kKeyRecordBytes)));
    }
    return out;
  }();
  // Without this exit the loop below would read keys[0] of an empty vector.
  if (keys.empty()) {
    state.SkipWithError("the built-in image has no alias keys");
    return;
  }
  state.counters["alias_keys"] = static_cast<double>(image.record_count(kAliasKeys, 12));
  std::size_t i = 0;
  for (auto _ : state) {
    auto run = image.lookup(kAliasKeys, kAliasPostings, keys[i]);
    benchmark::DoNotOptimize(run);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_BuiltinAliasKeyLookup);

// One key again and again: the search's probes stay in the cache.
void BM_RepeatedKeyLookup(benchmark::State& state) {
  const auto& f = full_size_image();
  // Taken from inside the list that BM_AliasKeyLookup walks, on the same tables, so the gap
  // between the two figures shows what changing keys costs.
  const std::string& key = f.alias_keys[f.alias_keys.size() / 3];
  for (auto _ : state) {
    auto run = f.image.lookup(kAliasKeys, kAliasPostings, key);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_RepeatedKeyLookup);

// The fuzzy span lookup's gram block index over the built-in image, as each engine build
// makes it; heap_mb is what it holds.
void BM_BuiltinGramBlockIndexBuild(benchmark::State& state) {
  static const DictionaryImage image = *DictionaryImage::open();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The index is destroyed at the end of each iteration, so the time covers freeing it as well
    // as building it.
    auto index = build_gram_block_index(image);
    if (!index) {
      state.SkipWithError("the built-in image has no usable gram keys");
      // SkipWithError does not leave the loop by itself; without the return the code would go on
      // to use an index that isn't there.
      return;
    }
    bytes = index->heap_bytes();
    benchmark::DoNotOptimize(index);
  }
  // Divides by 1e6, so these are decimal megabytes. `bytes` comes from the last iteration.
  state.counters["heap_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_BuiltinGramBlockIndexBuild)->Unit(benchmark::kMillisecond);

void BM_WriteFullSizeImage(benchmark::State& state) {
  // The keys and records are made once, before the loop, so the time is that of the writer and of
  // freeing its result. Unlike in the shared fixture, every record has frequency 1.
  const auto keys = synthetic_keys(60000);
  ImageInput input;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    input.records.push_back({keys[i], "\u1780" + std::to_string(i % 97), 1, "km"});
  }
  for (auto _ : state) {
    auto bytes = write_dictionary_image(input);
    benchmark::DoNotOptimize(bytes);
  }
}
// Runs a fixed two iterations instead of letting the library repeat until it has enough time.
BENCHMARK(BM_WriteFullSizeImage)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
