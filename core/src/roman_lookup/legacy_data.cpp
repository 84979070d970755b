#include "core/src/roman_lookup/legacy_data.h"

#include <cstdio>
#include <future>

#include "common/src/aside.h"
#include "common/src/stderr_lock.h"
#include "common/src/text.h"
#include "core/src/roman_lookup/gram_block_index.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

std::vector<std::uint64_t> entry_ids(const DictionaryImage& image, std::uint32_t key_section,
                                     std::uint32_t postings, std::string_view key) {
  auto run = image.lookup(key_section, postings, key);
  if (!run || !*run) return {};
  std::vector<std::uint64_t> ids;
  ids.reserve(posting_count(**run));
  for (std::size_t i = 0; i < posting_count(**run); ++i) ids.push_back(posting_at(**run, i));
  return ids;
}

std::vector<std::string> owned_postings(const DictionaryImage& image, std::uint32_t key_section,
                                        std::uint32_t postings, std::string_view key) {
  auto texts = image.postings_strings(key_section, postings, key);
  if (!texts || !*texts) return {};
  return {(*texts)->begin(), (*texts)->end()};
}

constexpr std::string_view kStepPrefix = "build_legacy_data.";

// Times one step from `start` and writes its line; returns the next step's start.
std::chrono::steady_clock::time_point finish_step(std::string_view label,
                                                  std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::string step(kStepPrefix);
  step.append(label);
  write_stderr_line(
      legacy_data_step_line(step, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
  return std::chrono::steady_clock::now();
}

}  // namespace

std::vector<std::uint64_t> LegacyData::exact_key_entries(std::string_view key) const {
  return entry_ids(image, kExactKeys, kExactPostings, key);
}

std::vector<std::uint64_t> LegacyData::alias_key_entries(std::string_view key) const {
  return entry_ids(image, kAliasKeys, kAliasPostings, key);
}

std::vector<std::string> LegacyData::targets_for_normalized_key(
    std::string_view normalized_key) const {
  return owned_postings(image, kLegacyNormalizedKeys, kLegacyNormalizedPostings, normalized_key);
}

std::vector<std::string> LegacyData::roman_keys_for_target(std::string_view target) const {
  return owned_postings(image, kLegacyTargetKeys, kLegacyTargetPostings, target);
}

std::uint32_t LegacyData::legacy_target_frequency(std::string_view target) const {
  // Over sound strings no probe can fail, so the image's sampled search finds
  // what the search below finds; it reads a stored 0 and an absent key alike,
  // and only those take the search below.
  if (image.strings_checked()) {
    const auto found = image.find_u32(kLegacyTargetFrequencies, target);
    if (found && *found != 0) return *found;
  }
  // find_u32 cannot tell a stored 0 from an absent key, so search here: a
  // stored value is returned unchanged, an absent key or a read error is 1.
  const ByteView records = image.view(kLegacyTargetFrequencies);
  std::size_t low = 0;
  std::size_t high = records.size() / kCountRecordBytes;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::size_t record = middle * kCountRecordBytes;
    auto stored = image.string(*read_u32_le(records, record));
    if (!stored) return 1;
    const int order = compare_text(*stored, target);
    if (order > 0) {
      high = middle;
    } else if (order < 0) {
      low = middle + 1;
    } else {
      return *read_u32_le(records, record + 4);
    }
  }
  return 1;
}

std::uint32_t LegacyData::corpus_surface_unigram_count(std::string_view word) const {
  return require(image.find_u32(kCorpusSurfaceUnigrams, word),
                 "dictionary image corpus surface unigram count");
}

std::uint32_t LegacyData::tag_unigram_count(std::string_view tag) const {
  return require(image.find_u32(kTagUnigrams, tag), "dictionary image tag unigram count");
}

EntryHandle LegacyData::resolve_entry(std::uint64_t entry_id) const {
  const std::uint64_t records = entry_record_count(image.view(kEntries));
  if (entry_id >= records) {
    fatal_data_error("dictionary image entry must resolve",
                     LexiconDataError::parse("dictionary image entry id out of range"));
  }
  return EntryHandle{&image, static_cast<std::uint32_t>(entry_id)};
}

std::strong_ordering compare_entry_refs(const EntryRef& a, const EntryRef& b,
                                        const LegacyData& lexicon) {
  const EntryHandle ea = lexicon.resolve_entry(a.entry_id);
  const EntryHandle eb = lexicon.resolve_entry(b.entry_id);
  // Set flags sort first.
  if (a.primary_exact != b.primary_exact) {
    return a.primary_exact ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.exact != b.exact)
    return a.exact ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.alias != b.alias)
    return a.alias ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.gram_hits != b.gram_hits) return b.gram_hits <=> a.gram_hits;
  if (const auto fa = ea.frequency(), fb = eb.frequency(); fa != fb) return fb <=> fa;
  if (const int c = compare_text(ea.canonical_roman(), eb.canonical_roman()); c != 0) {
    return c <=> 0;
  }
  if (const int c = compare_text(ea.target(), eb.target()); c != 0) return c <=> 0;
  return compare_text(ea.frequency_lang(), eb.frequency_lang()) <=> 0;
}

std::string normalize_candidate_key(std::string_view key) { return normalize_roman(key); }

std::string legacy_data_step_line(std::string_view step, std::chrono::nanoseconds elapsed) {
  const std::int64_t count = elapsed.count();
  double ms = 0.0;
  if (count > 0) {
    const std::int64_t seconds = count / 1'000'000'000;
    const std::int64_t nanos = count % 1'000'000'000;
    ms = (static_cast<double>(seconds) + static_cast<double>(nanos) / 1'000'000'000.0) * 1000.0;
  }
  char number[64];
  std::snprintf(number, sizeof number, "%.2f", ms);
  std::string line = "[ibus-startup] full_shared_data.";
  line.append(step);
  line.append(".end elapsed_ms=");
  line.append(number);
  line.push_back('\n');
  return line;
}

std::shared_ptr<const LegacyData> build_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, CorpusStats corpus_stats,
    NextWordStats next_word_stats, DictionaryImage image, SearchIndexKind index_kind) {
  auto start = std::chrono::steady_clock::now();

  // The gram block index reads the image alone and the search index the keys alone: the block
  // index is built on a second thread meanwhile, and waited for where the search index is done.
  // The thread holds its own copy of the image view; the image's bytes outlive the build.
  std::future<std::shared_ptr<const GramBlockIndex>> gram_index_built =
      run_aside([image] { return build_gram_block_index(image); });

  std::vector<std::string> keys;
  keys.reserve(compiled_entries.size());
  for (const CompiledLexiconEntry& entry : compiled_entries) keys.emplace_back(entry.key);
  start = finish_step("build_lookup_maps", start);

  // The frequency, sorted-map and next-word steps keep their places in the
  // progress report; everything they used to prepare is read from the image.
  start = finish_step("target_frequency", start);
  start = finish_step("sort_lookup_maps", start);
  start = finish_step("next_word_context", start);

  { CorpusStats released = std::move(corpus_stats); }
  start = finish_step("ranked_lexicon", start);

  SearchIndex search_index = [&] {
    try {
      return SearchIndex::build(keys, index_kind);
    } catch (...) {
      gram_index_built.wait();  // the image's bytes may go with the caller's unwinding
      throw;
    }
  }();
  auto gram_index = gram_index_built.get();
  start = finish_step("search_index", start);

  auto lexicon = std::make_shared<LegacyData>(
      LegacyData{std::move(compiled_entries), std::move(next_word_stats), std::move(search_index),
                 image, std::move(gram_index)});
  finish_step("assemble", start);
  return lexicon;
}

std::shared_ptr<const LegacyData> build_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, CorpusStats corpus_stats,
    NextWordStats next_word_stats, DictionaryImage image) {
  return build_legacy_data(std::move(compiled_entries), std::move(corpus_stats),
                           std::move(next_word_stats), image, search_index_kind());
}

std::shared_ptr<const LegacyData> build_first_phase_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, DictionaryImage image) {
  return std::make_shared<LegacyData>(
      LegacyData{std::move(compiled_entries), NextWordStats{}, SearchIndex::build({}), image});
}

}  // namespace lotrevan
