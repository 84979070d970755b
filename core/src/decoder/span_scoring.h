#pragma once

#include <string>
#include <string_view>

namespace lotrevan {

// Weighted edit distance between a span's lookup key and an entry's match key,
// priced for romanized Khmer (cheap vowel swaps, h/r/s, voicing pairs, doubled
// letters), and the similarity 0..1 derived from it.
struct RomanEditDistance {
  double distance = 0.0;
  double similarity = 1.0;
};
RomanEditDistance roman_edit_distance(std::string_view lookup_key, std::string_view match_key);

// Dice overlap of the two keys' character bigram multisets, 0..1.
double bigram_dice(std::string_view lookup_key, std::string_view match_key);

// The consonants before the first vowel, at most until 3 bytes are taken.
std::string leading_consonants(std::string_view text);

}  // namespace lotrevan
