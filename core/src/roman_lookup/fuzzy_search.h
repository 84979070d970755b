#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/roman_lookup/legacy_data.h"

// The parts of LegacyData::fuzzy_search (defined in fuzzy_search.cpp): its scores, the order of
// its hits and its fixed tables.

namespace lotrevan {

// The score one target of a fuzzy search was met with.
struct SearchHitScore {
  std::uint64_t target_chars = 0;
  std::uint64_t key_chars = 0;
  std::uint64_t order = 0;
  std::uint32_t frequency = 0;
  bool exact = false;

  friend bool operator==(const SearchHitScore&, const SearchHitScore&) = default;
};

// The distinct targets of one search in first-recorded order, with their best scores.
using SearchHitList = std::vector<std::string>;
using SearchScoreMap = std::unordered_map<std::string, SearchHitScore>;

// True when `a` ranks strictly before `b` under the scoring rules alone (no counts).
bool search_score_is_before(const SearchHitScore& a, const SearchHitScore& b);

// Records `target` with `score`, keeping the better of an earlier score.
void best_hit_update(SearchHitList& hits, SearchScoreMap& scores, std::string_view target,
                     const SearchHitScore& score);

// True when target `a` ranks strictly before `b`: commit count first, then scores.
// A target missing from `scores` counts as an all-zero, inexact score.
bool search_hit_is_less(const UserHistory& counts, const SearchScoreMap& scores, std::string_view a,
                        std::string_view b);

// normalize_candidate_key(key).starts_with(prefix), without normalizing an ASCII key whole.
bool normalized_starts_with(std::string_view key, std::string_view prefix);
// normalize_candidate_key(key) == normalized, without normalizing an ASCII key whole.
bool normalized_equals(std::string_view key, std::string_view normalized);

// The fixed answers of the fuzzy search.
const std::vector<std::string>& sentence_punctuation_hits();
// The result for a one-byte typed symbol, or nullptr.
const char* search_symbol_result(char typed);
struct SearchLetterRow {
  std::string_view roman;
  std::string_view khmer;
};
const std::vector<SearchLetterRow>& search_letter_table();

}  // namespace lotrevan
