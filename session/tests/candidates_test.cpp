/*
 * Checks the helpers that clean, deduplicate and order candidates, first on plain strings and then
 * against a small lexicon. The string tests pin down what counts as white space, as Khmer text and
 * as a duplicate. The lexicon tests build on those rules: exact forms are found for a romanized
 * input, moved to the front of a list, and traced back to the keys that produce them.
 */
#include "session/src/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/decoder/settings_presets.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kKa = "\u1780";
const std::string kKha = "\u1781";
const std::string kKo = "\u1782";
const std::string kWord = "\u1780\u17B6";  // stored under kaa, ka, k, "." (an empty key) and ka

// No-break, ideographic and line-separator spaces all vanish, but U+200B stays because Unicode
// does not class it as white space. Text made of white space alone gives an empty key.
TEST(WhitespaceFreeKey, DropsExactlyTheWhiteSpaceSet) {
  const struct {
    std::string text, key;
  } kCases[] = {
      {"a\u00A0b", "ab"},
      {"a\u3000b", "ab"},
      {"a\nb\tc\r", "abc"},
      {"a\u200Bb", "a\u200Bb"},
      {"\u2028a\u205F", "a"},
      {"\u1780 \u1781", "\u1780\u1781"},
      {"", ""},
      {" \u0085 ", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(whitespace_free_key(c.text), c.key) << c.text;
}

// Joining needs at least two pieces, each with a Khmer character somewhere in it. When that fails
// the text comes back untouched, outer spaces included, so a lone piece keeps a space that a
// joined pair would lose.
TEST(CollapseKhmerSpaces, JoinsOnlyPiecesThatAllHoldKhmer) {
  const struct {
    std::string text, collapsed;
  } kCases[] = {
      {kKa + " " + kKha, kKa + kKha},
      {kKa + "   " + kKha + "\u00A0" + kKo, kKa + kKha + kKo},
      {" " + kKa + " " + kKha + " ", kKa + kKha},         // outer space makes no piece
      {kKa + " abc", kKa + " abc"},                       // a Latin piece keeps the text
      {kKa + " ", kKa + " "},                             // one piece keeps its space
      {" " + kKa, " " + kKa},                             //
      {"   ", "   "},                                     //
      {"", ""},                                           //
      {"\u19E0 " + kKa, "\u19E0" + kKa},                  // Khmer Symbols count as Khmer
      {"\u17E1\u17E2 " + kKa, "\u17E1\u17E2" + kKa},      // so do Khmer digits
      {kKa + "\u200B" + kKha, kKa + "\u200B" + kKha},     // U+200B is not white space
      {"a" + kKa + " b" + kKha, "a" + kKa + "b" + kKha},  // a Khmer character anywhere
      {kKa + " \u1800", kKa + " \u1800"},                 // past the Khmer block
  };
  for (const auto& c : kCases) EXPECT_EQ(collapse_khmer_spaces(c.text), c.collapsed) << c.text;
}

// Duplicates are found by whitespace-free key, and the first spelling decides the result. In the
// fifth row the two Khmer entries share one key and "x " repeats "x", so five entries become
// three.
TEST(DedupeCandidates, KeepsTheFirstOfEachKeyCollapsed) {
  const struct {
    std::vector<std::string> in, out;
  } kCases[] = {
      {{}, {}},
      {{"", ""}, {""}},
      {{"ab", "a b"}, {"ab"}},
      {{"a b", "ab"}, {"a b"}},  // Latin text is not collapsed
      {{kKa + " " + kKha, kKa + kKha, "x", kKo, "x "}, {kKa + kKha, "x", kKo}},
      {{kKo, kKa + "\u00A0" + kKha}, {kKo, kKa + kKha}},
  };
  for (const auto& c : kCases) EXPECT_EQ(dedupe_candidates(c.in), c.out);
}

// Empty keys and repeats are dropped, then the typed key leads if it is present. With "kab" typed,
// it comes before the shorter "zz"; with "kx", which is not in the list, length alone puts "k"
// first.
TEST(OrderRomanKeys, TypedKeyThenShorterThenBytes) {
  const struct {
    std::vector<std::string> keys;
    std::string typed;
    std::vector<std::string> ordered;
  } kCases[] = {
      {{"kaa", "ka", "k", "", "ka"}, "ka", {"ka", "k", "kaa"}},
      {{"kaa", "ka", "k", "", "ka"}, "kx", {"k", "ka", "kaa"}},
      {{"kab", "kaa", "zz", "kaa"}, "kab", {"kab", "zz", "kaa"}},
      {{"", ""}, "k", {}},
      {{}, "k", {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(order_roman_keys(c.keys, c.typed), c.ordered);
}

class LexiconCandidates : public ::testing::Test {
 protected:
  // One word sits under several keys, one of them twice, to exercise key ordering and repeats;
  // "ko" leads to two words, to exercise exact forms. The fixture must exist before the engine,
  // which is created from its lexicon and composer.
  void SetUp() override {
    fixture = testing_fixture::make_decoder_fixture({
        {"kaa", kWord, 10},
        {"ka", kWord, 10},
        {"k", kWord, 10},
        {".", kWord, 10},
        {"ka", kWord, 10},
        {"ko", kKha, 30},
        {"ko", kKo, 20},
    });
    engine = Transliterator::create(fixture->lexicon, fixture->composer, kLiveSettings);
  }
  // Declared before the engine, so it is destroyed after it.
  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  Transliterator engine;
};

// Case and apostrophes do not matter, and one final space is forgiven, but "ko" with two spaces
// finds nothing. "." finds nothing either, although the fixture stores a word under it, because
// its key is empty.
TEST_F(LexiconCandidates, ExactFormsIgnoreOneTrailingSpaceOnly) {
  const struct {
    std::string roman;
    std::vector<std::string> forms;
  } kCases[] = {
      {"ko", {kKha, kKo}},
      {"KO ", {kKha, kKo}},
      {"k'o", {kKha, kKo}},
      {"ko  ", {}},
      {"ko\t", {kKha, kKo}},  // a tab normalizes away
      {"", {}},
      {" ", {}},
      {".", {}},
      {"zz", {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(exact_forms_for_input(engine, c.roman), c.forms) << c.roman;
}

// Matches move to the front in their existing order and keep their own spelling: the entry with a
// leading space still matches its form and keeps that space.
TEST_F(LexiconCandidates, PromotionIsAStablePartition) {
  const std::vector<std::string> list = {"c1", kKha, "c3", " " + kKo, "c5"};
  EXPECT_THAT(promote_exact_forms(engine, "ko", list),
              ElementsAre(kKha, " " + kKo, "c1", "c3", "c5"));
  // Nothing to promote: the order stays, and an exact form is never added.
  for (const std::string roman : {".", " ", "", "zz"}) {
    EXPECT_EQ(promote_exact_forms(engine, roman, list), list) << roman;
  }
  EXPECT_THAT(promote_exact_forms(engine, "ko", {"c1"}), ElementsAre("c1"));
  EXPECT_THAT(promote_exact_forms(engine, "ko", {}), IsEmpty());
}

// The input is normalized before it is compared, so "Ka " puts "ka" first, followed by "k" and
// "kaa" by length. The doubled "ka" entry shows once.
TEST_F(LexiconCandidates, RomanKeySuggestions) {
  EXPECT_THAT(roman_key_suggestions(*fixture->lexicon, "Ka ", kWord),
              ElementsAre("ka", "k", "kaa"));
  EXPECT_THAT(roman_key_suggestions(*fixture->lexicon, "kaa", kWord),
              ElementsAre("kaa", "k", "ka"));
  EXPECT_THAT(roman_key_suggestions(*fixture->lexicon, "ka", "\u17A0"), IsEmpty());
  // An input with an empty key gets no suggestions, even though the word has usable keys.
  for (const std::string roman : {"", " ", "."}) {
    EXPECT_THAT(roman_key_suggestions(*fixture->lexicon, roman, kWord), IsEmpty()) << roman;
  }
}

}  // namespace
}  // namespace lotrevan
