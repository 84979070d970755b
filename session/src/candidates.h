#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/transliterator.h"

namespace lotrevan {

struct LegacyData;

// A candidate's identity: the text without any White_Space character.
std::string whitespace_free_key(std::string_view text);

// Joins two or more white-space-separated pieces when every piece holds a Khmer character
// (U+1780..U+17FF, U+19E0..U+19FF); any other text comes back unchanged.
std::string collapse_khmer_spaces(std::string_view text);

// The first text of every whitespace-free key, in order, as collapsed.
std::vector<std::string> dedupe_candidates(std::vector<std::string> texts);

// The Khmer targets stored for the normalized text (one trailing space ignored); empty,
// without a lookup, when the text normalizes to nothing.
std::vector<std::string> exact_forms_for_input(const Transliterator& engine,
                                               std::string_view roman);

// The candidates whose key is an exact form of `roman` first, both groups in their order;
// nothing added or dropped.
std::vector<std::string> promote_exact_forms(const Transliterator& engine, std::string_view roman,
                                             std::vector<std::string> candidates);

// The stored romanized keys of `khmer`, the typed one first, then shorter, then bytewise;
// no empty keys or repeats, no cap.
std::vector<std::string> roman_key_suggestions(const LegacyData& lexicon, std::string_view roman,
                                               std::string_view khmer);

// The ordering step of roman_key_suggestions over given keys and the normalized typed key.
std::vector<std::string> order_roman_keys(std::vector<std::string> keys,
                                          std::string_view normalized);

}  // namespace lotrevan
