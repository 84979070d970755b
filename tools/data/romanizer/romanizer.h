#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

// The Khmer word in the standard character order of each cluster (base, subscripts, series
// sign, robat, vowel, nikahit or reahmuk, other signs), with zero-width characters removed;
// nothing when the word is not well-formed Khmer (a subscript sign before a non-consonant or
// after a vowel, a vowel or sign given twice, a mark with no base, a character outside the
// Khmer letters and signs).
std::optional<std::string> canonical_khmer_word(std::string_view word);

// The key under which spellings that look alike on screen are one word: zero-width characters
// dropped, subscript ដ written as subscript ត, ឲ as ឱ, the deprecated ឣ and ឤ as អ and អា, and,
// in a well-formed word, each cluster in the standard character order with a subscript រ (drawn
// before its base whatever its place) after the other subscripts. Two spellings with one key show
// the same glyphs. A text that is not well-formed Khmer keeps its order.
std::string fold_lookalike_khmer(std::string_view text);

// Up to six romanized spellings of a Khmer word in the informal Latin that Khmer speakers
// type, the most common first (each further one finds fewer spellings than the one before);
// lower-case ASCII, distinct. Empty when the word is not well-formed Khmer.
std::vector<std::string> romanize_khmer(std::string_view word);

// The further keys of chat spellings, after those of romanize_khmer and none equal to them: the
// first key with the inherent vowel read the other way, ិ read "e" for "i", ុ read "u" for "o",
// ួ read "ua", a final r or h and the reahmuk's h or s dropped, and a
// final s written "h"; one key a reading, in that order, each only where it changes the key.
struct ChatKey {
  std::string
      kind;  // "inherent", "vowel-i", "vowel-u", "vowel-ua", "dropped-final", "final-s-as-h"
  std::string key;
};
std::vector<ChatKey> romanize_khmer_chat(std::string_view word);

// The series (1 or 2) the romanizer gives a consonant letter U+1780 to U+17A2; 0 otherwise.
int consonant_series(char32_t letter);

// The spelling places of a word with their choices ("label=a|b label=c ..."), for measuring the
// romanizer against a word list; empty when the word is not well-formed Khmer.
std::string romanizer_slots(std::string_view word);

}  // namespace lotrevan
