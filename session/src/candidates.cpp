/*
 * Prepares the lists of Khmer candidates and romanized keys for a typed text: collapsing spaces,
 * dropping repeats, moving exact matches to the front and sorting keys. Deduplication and
 * promotion treat two texts as one when they are equal without white space, so both compare by
 * whitespace_free_key. Both lexicon lookups first drop one trailing space and normalize the typed
 * text, and give an empty list if nothing is left. No state is kept between calls.
 */
#include "session/src/candidates.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

constexpr bool is_collapsible_khmer(char32_t c) {
  return (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF);
}

// Lookups ignore exactly one trailing space the typist left.
std::string_view without_one_trailing_space(std::string_view text) {
  if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string whitespace_free_key(std::string_view text) { return remove_white_space(text); }

std::string collapse_khmer_spaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  bool piece_has_khmer = false;
  bool all_khmer = true;
  std::size_t pos = 0;
  auto close_piece = [&](std::size_t piece_end) {
    // Runs of white space and spaces at either end would make empty pieces; these are skipped and
    // do not affect all_khmer.
    if (piece_end > piece_start) {
      pieces.push_back(text.substr(piece_start, piece_end - piece_start));
      all_khmer = all_khmer && piece_has_khmer;
    }
    piece_has_khmer = false;
  };
  while (pos < text.size()) {
    // Decoding moves pos past the character, so its start is saved to end a piece before the white
    // space.
    const std::size_t at = pos;
    const auto c = decode_utf8_at(text, pos);
    if (!c) {
      ++pos;  // a stray byte belongs to its piece and is not Khmer
      continue;
    }
    if (is_white_space(*c)) {
      close_piece(at);
      piece_start = pos;
    } else if (is_collapsible_khmer(*c)) {
      piece_has_khmer = true;
    }
  }
  close_piece(text.size());
  // One piece alone is returned with its outer spaces. "ក ខ" becomes "កខ", while "ក a" keeps its
  // space because the second piece has no Khmer.
  if (pieces.size() < 2 || !all_khmer) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const auto piece : pieces) out.append(piece);
  return out;
}

std::vector<std::string> dedupe_candidates(std::vector<std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  std::unordered_set<std::string> seen;
  seen.reserve(texts.size());
  for (const auto& text : texts) {
    std::string collapsed = collapse_khmer_spaces(text);
    // insert reports true only for a new key, so of "a b" and "ab" the earlier one stays as
    // written. The key is built before collapsed is moved from.
    if (seen.insert(whitespace_free_key(collapsed)).second) out.push_back(std::move(collapsed));
  }
  return out;
}

std::vector<std::string> exact_forms_for_input(const Transliterator& engine,
                                               std::string_view roman) {
  const std::string normalized = normalize_roman(without_one_trailing_space(roman));
  if (normalized.empty() || !engine.lexicon) return {};
  return engine.lexicon->targets_for_normalized_key(normalized);
}

std::vector<std::string> promote_exact_forms(const Transliterator& engine, std::string_view roman,
                                             std::vector<std::string> candidates) {
  const auto exact = exact_forms_for_input(engine, roman);
  if (exact.empty()) return candidates;
  std::unordered_set<std::string> keys;
  keys.reserve(exact.size());
  for (const auto& form : exact) keys.insert(whitespace_free_key(form));
  // With A, B, C and only C exact, the result is C, A, B.
  std::stable_partition(candidates.begin(), candidates.end(), [&](const std::string& text) {
    return keys.contains(whitespace_free_key(text));
  });
  return candidates;
}

std::vector<std::string> order_roman_keys(std::vector<std::string> keys,
                                          std::string_view normalized) {
  std::erase_if(keys, [](const std::string& key) { return key.empty(); });
  // Size is counted in bytes. With "kha" typed, the keys "ka", "kha" and "k" come out as "kha",
  // "k", "ka".
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    const bool a_typed = a == normalized;
    const bool b_typed = b == normalized;
    if (a_typed != b_typed) return a_typed;
    if (a.size() != b.size()) return a.size() < b.size();
    return text_less(a, b);
  });
  // unique drops only adjacent repeats, which is enough because the sort makes equal strings
  // neighbours.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<std::string> roman_key_suggestions(const LegacyData& lexicon, std::string_view roman,
                                               std::string_view khmer) {
  const std::string normalized = normalize_roman(without_one_trailing_space(roman));
  if (normalized.empty()) return {};
  return order_roman_keys(lexicon.roman_keys_for_target(khmer), normalized);
}

}  // namespace lotrevan
