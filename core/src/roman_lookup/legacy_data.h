#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/entry_ref.h"
#include "core/src/roman_lookup/search_index.h"
#include "core/src/roman_lookup/user_history.h"

namespace lotrevan {

struct GramBlockIndex;

// The shared lexicon of one engine set. Immutable once assembled and always
// held behind std::shared_ptr<const LegacyData>: entry handles point at `image`.
struct LegacyData {
  std::vector<CompiledLexiconEntry> compiled_entries;
  NextWordStats next_word_stats;
  SearchIndex search_index;
  DictionaryImage image;
  // The image's gram keys by block, for the fuzzy span lookup of the engines over this lexicon;
  // null in the first-phase lexicon, whose engine does no span lookup.
  std::shared_ptr<const GramBlockIndex> gram_index = nullptr;

  // List lookups: an absent key and an image read error both give an empty list.
  std::vector<std::uint64_t> exact_key_entries(std::string_view key) const;
  std::vector<std::uint64_t> alias_key_entries(std::string_view key) const;
  std::vector<std::string> targets_for_normalized_key(std::string_view normalized_key) const;
  std::vector<std::string> roman_keys_for_target(std::string_view target) const;
  // 1 when the target is absent or the image cannot be read.
  std::uint32_t legacy_target_frequency(std::string_view target) const;
  // Required counts: 0 when absent, an image read error is fatal.
  std::uint32_t corpus_surface_unigram_count(std::string_view word) const;
  std::uint32_t tag_unigram_count(std::string_view tag) const;
  // An id outside the entries section is fatal.
  EntryHandle resolve_entry(std::uint64_t entry_id) const;

  // Ranked Khmer texts for a romanized query (defined in fuzzy_search.cpp).
  // `counts` is the user's commit counts by target text. Never fails.
  std::vector<std::string> fuzzy_search(std::string_view query, const UserHistory& counts,
                                        std::uint64_t limit) const;
};

// Orders entry references for the span lookup; less sorts first.
std::strong_ordering compare_entry_refs(const EntryRef& a, const EntryRef& b,
                                        const LegacyData& lexicon);

// normalize_roman of a candidate key, as the fuzzy search compares it with the query.
std::string normalize_candidate_key(std::string_view key);

// The corpus tables the full build hands in; always empty, released unread.
struct CorpusStats {
  std::unordered_map<std::string, std::uint32_t> word_unigrams;
  std::map<std::pair<std::string, std::string>, std::uint32_t> word_bigrams;
  std::unordered_map<std::string, std::uint32_t> surface_unigrams;
  std::unordered_map<std::string, std::uint32_t> tag_unigrams;
  std::map<std::pair<std::string, std::string>, std::uint32_t> tag_bigrams;
  std::unordered_map<std::string, std::string> word_tags;
};

// The full lexicon: a search index of the given kind over every compiled key. Writes its
// seven timed step lines to standard error. Never fails.
std::shared_ptr<const LegacyData> build_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, CorpusStats corpus_stats,
    NextWordStats next_word_stats, DictionaryImage image, SearchIndexKind index_kind);

// The same with the index kind that LOTREVAN_SEARCH_INDEX selects now.
std::shared_ptr<const LegacyData> build_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, CorpusStats corpus_stats,
    NextWordStats next_word_stats, DictionaryImage image);

// The first-phase lexicon: compiled entries and image, empty next-word
// statistics, a search index over no keys. Writes nothing.
std::shared_ptr<const LegacyData> build_first_phase_legacy_data(
    std::vector<CompiledLexiconEntry> compiled_entries, DictionaryImage image);

// One step line of the assembly, "[ibus-startup] full_shared_data.<step>.end
// elapsed_ms=<ms>\n"; a negative duration prints 0.00.
std::string legacy_data_step_line(std::string_view step, std::chrono::nanoseconds elapsed);

}  // namespace lotrevan
