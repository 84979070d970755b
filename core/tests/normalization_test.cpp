/*
 * Checks the helpers for romanized text singly and as a chain. normalize_roman is compared with
 * ICU for each Unicode scalar value, which fixes its per-character mapping. roman_variants is
 * compared with hand-written lists and then with reference_variants, which rebuilds the list from
 * the public steps in the same order. The smaller tests pin those steps, so a wrong variant list
 * can be traced to the replacement, suffix, swap, skeleton or de-duplication step behind it.
 */
#include "core/src/roman_lookup/normalization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Applied to lowercased text. U+00C0 to U+00FF is taken whole, so the signs U+00D7 and U+00F7 pass
// along with the letters; the Khmer range ends at U+17D2, which leaves out U+17D4 and the Khmer
// digits.
bool kept_after_lowering(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         c == U' ' || c == U',' || c == U'_' || (c >= 0xC0 && c <= 0xFF) ||
         (c >= 0x621 && c <= 0x64A) || (c >= 0x660 && c <= 0x669) || (c >= 0x1780 && c <= 0x17D2);
}

// ICU's full lowercase of one character taken alone (root locale), filtered.
std::string expected_for(char32_t c) {
  icu::UnicodeString one(static_cast<UChar32>(c));
  // A Turkish default locale would turn "I" into U+0131, which the filter drops; the root locale
  // makes the result independent of the machine's settings.
  one.toLower(icu::Locale::getRoot());
  std::string out;
  // Lowercasing can lengthen the text, so the whole result is walked by code point: U+0130 becomes
  // "i" plus U+0307, and the filter leaves just "i".
  for (int32_t i = 0; i < one.length();) {
    const UChar32 d = one.char32At(i);
    i += U16_LENGTH(d);
    if (kept_after_lowering(static_cast<char32_t>(d))) append_utf8(out, static_cast<char32_t>(d));
  }
  return out;
}

TEST(NormalizeRoman, EveryScalarValueMatchesIcuFullLowercase) {
  std::size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string input = to_utf8(std::u32string(1, c));
    const std::string expected = expected_for(c);
    const std::string actual = normalize_roman(input);
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": got '" << actual
                    << "', ICU gives '" << expected << "'";
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(NormalizeRoman, CharactersAreMappedOnTheirOwn) {
  // Each character maps alone, so a text is the concatenation of its characters' forms;
  // capital sigma after a letter is no special case either.
  const std::u32string text = U"A\u0130B\u212A\u03A3\u0178\u1E9E\u212BZ\u00DF";
  std::string joined;
  for (char32_t c : text) joined += normalize_roman(to_utf8(std::u32string(1, c)));
  EXPECT_EQ(normalize_roman(to_utf8(text)), joined);
  EXPECT_EQ(joined, "aibk\u00FF\u00DF\u00E5z\u00DF");
}

TEST(NormalizeRoman, KeepsOnlyTheKnownCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Tab and newline are dropped while the space stays. In the last row the cut-off lead byte \xC3
  // does not swallow the "z" after it.
  const std::vector<Case> cases = {
      {"", ""},
      {"!!!", ""},
      {"\u2026", ""},
      {"Hello, World_1", "hello, world_1"},
      {"A.B-C", "abc"},
      {"\u00C0\u00C9", "\u00E0\u00E9"},
      {"a\tb\nc d", "abc d"},
      {"\u0130", "i"},
      {"\u212A", "k"},
      {"\u00D7\u00F7", "\u00D7\u00F7"},
      // Khmer letters, vowels and coeng stay; U+17D4 and Khmer digits go.
      {"\u1780\u17B6\u17D2\u1780\u17D4\u17E1\u17E9", "\u1780\u17B6\u17D2\u1780"},
      {"\u0628\u0661\u060C", "\u0628\u0661"},
      // Bytes that are no UTF-8 are no characters.
      {"a\xFF\xC3z", "az"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_roman(c.input), c.expected) << c.input;
}

TEST(RomanVariants, ListsEveryStepInOrder) {
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  // Tracing "bbb": the normal form, then "b" with the repeats collapsed, then "pb" and "bp" from
  // swapping "bb" at its two positions, then the skeleton once, though both forms yield it. "aaa"
  // stays alone because the collapse spares "a" and a vowel-only text has no skeleton.
  const std::vector<Case> cases = {
      {"", {}},
      {"!!!", {}},
      {"a", {"a"}},
      {"aaa", {"aaa"}},
      {"aaaeng", {"aaaeng", "aaaen", "aaeng", "sk:n"}},
      {"chhnam", {"chhnam", "chnam", "cnam", "jhnam", "jnam", "sk:cnm"}},
      {"kors", {"kors", "kaoh", "sk:krs"}},
      {"Soursdey!", {"soursdey", "sorsdey", "sk:srsd"}},
      {"ttt", {"ttt", "tt", "tttt", "sk:t"}},
      {"bbb", {"bbb", "b", "pb", "bp", "sk:b"}},
      {"kiet", {"kiet", "git", "kit", "kiett", "sk:gt"}},
      // Collapse works on characters: a doubled two-byte letter shrinks to one.
      {"\u00E9\u00E9", {"\u00E9\u00E9", "\u00E9", "sk:\u00E9"}},
      // Khmer text has no variants but its skeleton.
      {"\u1780\u17B6", {"\u1780\u17B6", "sk:\u1780\u17B6"}},
  };
  for (const Case& c : cases) EXPECT_EQ(roman_variants(c.input), c.expected) << c.input;
}

// The variant list rebuilt from the public steps, de-duplicated with push_unique.
std::vector<std::string> reference_variants(std::string_view text) {
  const std::string n = normalize_roman(text);
  if (n.empty()) return {};
  std::string c;
  for (std::size_t i = 0; i < n.size(); ++i) {  // ASCII inputs only
    // Doubles of a, m, n, o and t survive the collapse: "ttt" stays, while "bbpp" becomes "bp".
    if (i > 0 && n[i] == n[i - 1] && std::string_view("amnot").find(n[i]) == std::string::npos) {
      continue;
    }
    c += n[i];
  }
  std::vector<std::string> list;
  std::unordered_set<std::string> members;
  // This order is part of what is tested: the normal form goes before the collapsed one, and a
  // text reached twice keeps its first place.
  for (const std::string& s :
       {n, c, apply_replacements(n, consonant_table()), apply_replacements(c, consonant_table()),
        apply_replacements(n, vowel_table()), apply_replacements(c, vowel_table()),
        rewrite_suffix(n), rewrite_suffix(c)}) {
    push_unique(list, members, s);
  }
  for (const std::string& s : swap_variants(n)) push_unique(list, members, s);
  for (const std::string& s : swap_variants(c)) push_unique(list, members, s);
  push_unique(list, members, apply_replacements(rewrite_suffix(c), consonant_table()));
  for (const std::string& s : {n, c}) {
    const std::string skeleton = consonant_skeleton(s);
    // push_unique skips only empty and known texts, so without this test a vowel-only input would
    // add a bare "sk:".
    if (!skeleton.empty()) push_unique(list, members, "sk:" + skeleton);
  }
  return list;
}

TEST(RomanVariants, LongInputsMatchTheStepwiseList) {
  // Long spans give more variants than a short list holds; order and uniqueness must not change.
  const std::vector<std::string> inputs = {
      "chhnamthmeiorsbbpp",
      std::string(60, 't'),
      "chjtueeupbb" + std::string(30, 'j') + "tttt",
      "phnompenhtheaorsjeayteuebbbb",
  };
  for (const std::string& input : inputs) {
    const auto variants = roman_variants(input);
    EXPECT_EQ(variants, reference_variants(input)) << input;
    // The reference list relies on push_unique, so a duplicate let through on both sides would
    // still compare equal; the set size shows it.
    EXPECT_EQ(std::unordered_set<std::string>(variants.begin(), variants.end()).size(),
              variants.size());
  }
}

TEST(ApplyReplacements, RowsRunInOrderWithoutRescanning) {
  // Row 4 ("kiet") does not match "khiet"; row 6 then makes "kiet", which stays.
  EXPECT_EQ(apply_replacements("khiet", consonant_table()), "kiet");
  // Matches are taken left to right without overlap: "ttt" is "tt" + "t".
  EXPECT_EQ(apply_replacements("ttt", consonant_table()), "tt");
  // A row's output is not rescanned by the same row.
  const ReplacementTable table = {{"ab", "aab"}};
  // Each "ab" gives "aab", which holds "ab" again; a row that kept rescanning its output would
  // never finish.
  EXPECT_EQ(apply_replacements("abab", table), "aabaab");
  EXPECT_EQ(apply_replacements("aeu", vowel_table()), "e");
  EXPECT_EQ(apply_replacements("sav", vowel_table()), "sao");
  EXPECT_EQ(apply_replacements("", vowel_table()), "");
}

TEST(RewriteSuffix, FirstMatchingEndingBecomesAoh) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Longer endings have to win: with "ors" tried ahead of "aors", "baors" would become "baaoh"
  // instead of "baoh", and "oh" ahead of "aoh" would change "aoh" itself.
  const std::vector<Case> cases = {{"kors", "kaoh"},  {"rs", "aoh"},    {"aoh", "aoh"},
                                   {"baors", "baoh"}, {"kaor", "kaoh"}, {"kos", "kaoh"},
                                   {"to", "to"},      {"r", "r"},       {"", ""},
                                   {"koh", "kaoh"},   {"kor", "kaoh"},  {"kaos", "kaoh"}};
  for (const Case& c : cases) EXPECT_EQ(rewrite_suffix(c.input), c.expected) << c.input;
}

TEST(SwapVariants, OneOccurrenceAtATimeIncludingOverlaps) {
  // "ttt" has two places to turn "tt" into "t" and three to turn "t" into "tt", yet each result is
  // listed once.
  EXPECT_THAT(swap_variants("ttt"), ElementsAre("tt", "tttt"));
  EXPECT_THAT(swap_variants("chj"), ElementsAre("jj", "chch"));
  EXPECT_THAT(swap_variants("pop"), ElementsAre("bbop", "pobb"));
  EXPECT_THAT(swap_variants("ueu"), ElementsAre("euu", "uue"));
  EXPECT_THAT(swap_variants("kar"), IsEmpty());
  EXPECT_THAT(swap_variants(""), IsEmpty());
}

TEST(ConsonantSkeleton, DropsVowelsAndRepeats) {
  EXPECT_EQ(consonant_skeleton("chhnam"), "cnm");
  // The two "b" meet only once the vowel is gone, so repeats are judged after vowels drop out.
  // Only neighbours merge: "Soursdey!" above keeps both "s" in "srsd".
  EXPECT_EQ(consonant_skeleton("bab"), "b");
  EXPECT_EQ(consonant_skeleton("aaa"), "");
  EXPECT_EQ(consonant_skeleton("khmer"), "kmr");
  EXPECT_EQ(consonant_skeleton("yay"), "");
}

TEST(PushUnique, SkipsEmptyAndKnownTexts) {
  std::vector<std::string> list;
  std::unordered_set<std::string> members;
  push_unique(list, members, "a");
  push_unique(list, members, "");
  push_unique(list, members, "b");
  push_unique(list, members, "a");
  EXPECT_THAT(list, ElementsAre("a", "b"));
  EXPECT_EQ(members.size(), 2u);
}

TEST(CharBigrams, WindowsOfTwoCharacters) {
  EXPECT_THAT(char_bigrams(""), IsEmpty());
  EXPECT_THAT(char_bigrams("a"), ElementsAre("a"));
  EXPECT_THAT(char_bigrams("ab"), ElementsAre("ab"));
  EXPECT_THAT(char_bigrams("abc"), ElementsAre("ab", "bc"));
  // Repeated windows are kept, so n characters give n - 1 windows; a single character stands as
  // its own window.
  EXPECT_THAT(char_bigrams("aaa"), ElementsAre("aa", "aa"));
  EXPECT_THAT(char_bigrams("\u1780\u17B6\u1780"), ElementsAre("\u1780\u17B6", "\u17B6\u1780"));
  EXPECT_THAT(char_bigrams("\u00E9\u00E9"), ElementsAre("\u00E9\u00E9"));
}

}  // namespace
}  // namespace lotrevan
