#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lotrevan {

// The one normalization of romanized text: lower-cased, keeping only the
// characters the lookups know.
std::string normalize_roman(std::string_view text);

// The ordered, distinct, non-empty lookup keys of a romanized span (the
// normalized text first); empty when the normalized text is empty.
std::vector<std::string> roman_variants(std::string_view text);

// Every window of two consecutive characters of a key.
std::vector<std::string> char_bigrams(std::string_view key);

using ReplacementTable = std::vector<std::pair<std::string_view, std::string_view>>;
std::string apply_replacements(std::string_view text, const ReplacementTable& table);
// The two fixed tables of the variants, rows in the order they are applied.
const ReplacementTable& consonant_table();
const ReplacementTable& vowel_table();
std::string rewrite_suffix(std::string_view text);
std::vector<std::string> swap_variants(std::string_view text);
std::string consonant_skeleton(std::string_view text);

// Appends `text` when it is non-empty and not yet a member.
void push_unique(std::vector<std::string>& list, std::unordered_set<std::string>& members,
                 std::string text);

}  // namespace lotrevan
