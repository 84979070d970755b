/*
 * Checks how Composer cuts typed text into segments and what it reports when it cannot. The tests
 * write a small trie, build a composer over its image and compare the composition with expected
 * pieces, so the keys given to the trie decide what can be cut. Text of two or more runs becomes
 * tokens without help from the trie, while a lone run goes through the trie segmentation, whose
 * prefix and table functions are also called directly. The fixture owns the image and is declared
 * before the composer, so it is destroyed after it.
 */
#include "core/src/composer/composer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/lexicon_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::kFrequent;
using testing_fixture::make_trie_image;
using testing_fixture::TrieKey;

struct Piece {
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
};

std::vector<Piece> pieces_of(const std::vector<ComposerSegment>& segments) {
  std::vector<Piece> out;
  for (const auto& s : segments) out.push_back({s.text, s.start, s.end});
  return out;
}

// Compares text and offsets position by position and leaves the segment kind out, so tests that
// care about Token or Piece check it themselves. The size check comes first because the loop
// indexes both vectors with one counter.
MATCHER_P(PiecesAre, expected, "") {
  const auto actual = pieces_of(arg);
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i].text != expected[i].text || actual[i].start != expected[i].start ||
        actual[i].end != expected[i].end) {
      return false;
    }
  }
  return true;
}

TEST(Compose, EmptyAndFullyDroppedInputGiveTheEmptyComposition) {
  auto fixture = make_trie_image({{"ab", kFrequent}});
  const Composer composer{fixture->image};
  // The last two inputs hold no character that survives normalization, so they must equal a
  // default Composition, just as the empty string does.
  for (const char* input : {"", "!?#", "\u4E2D\u6587"}) {
    EXPECT_EQ(composer.compose(input), Composition{}) << input;
  }
}

TEST(Compose, TwoOrMoreRunsBecomeTokensWithOneVariant) {
  // The trie holds neither "ab" nor "cd", which proves that tokens come from the separators alone.
  auto fixture = make_trie_image({{"zz", kFrequent}});
  const Composer composer{fixture->image};
  struct Case {
    const char* input;
    std::vector<Piece> tokens;
  };
  // Offsets count the dropped separators too: in "ab  ,cd" the two spaces and the comma fill 2 to
  // 4, so "cd" starts at 5. The last case also shows that upper case is folded and outer
  // separators add no token.
  const Case cases[] = {
      {"ab cd", {{"ab", 0, 2}, {"cd", 3, 5}}},
      {"ab,cd", {{"ab", 0, 2}, {"cd", 3, 5}}},
      {"ab  ,cd", {{"ab", 0, 2}, {"cd", 5, 7}}},
      {" AB cd, ", {{"ab", 1, 3}, {"cd", 4, 6}}},
  };
  for (const auto& c : cases) {
    const Composition composition = composer.compose(c.input);
    EXPECT_THAT(composition.segments, PiecesAre(c.tokens)) << c.input;
    EXPECT_TRUE(composition.complete);
    EXPECT_TRUE(composition.remainder.empty());
    for (const auto& s : composition.segments) EXPECT_EQ(s.kind, SegmentKind::Token);
    ASSERT_EQ(composition.variants.size(), 1u);
    EXPECT_EQ(composition.variants[0], composition.segments);
  }
}

TEST(Compose, UnsegmentableTailBecomesTheRemainder) {
  auto fixture = make_trie_image({{"ab", kFrequent}});
  const Composer composer{fixture->image};
  struct Case {
    const char* input;
    std::vector<Piece> pieces;
    const char* remainder;
  };
  // Only a prefix that starts at the first character can be cut. "xab" therefore yields no piece
  // although "ab" is a key, while "ababx" gives two pieces and leaves "x".
  const Case cases[] = {
      // A lone run keeps its separator, which the trie does not hold.
      {" ab", {}, " ab"},
      {"ab,", {{"ab", 0, 2}}, ","},
      {"xab", {}, "xab"},
      {"ababx", {{"ab", 0, 2}, {"ab", 2, 4}}, "x"},
  };
  for (const auto& c : cases) {
    const Composition composition = composer.compose(c.input);
    EXPECT_EQ(composition.normalized, c.input);
    EXPECT_THAT(composition.segments, PiecesAre(c.pieces)) << c.input;
    EXPECT_FALSE(composition.complete) << c.input;
    EXPECT_EQ(composition.remainder, c.remainder) << c.input;
  }
  // With no piece at all there is no variant either, not one empty variant.
  EXPECT_TRUE(composer.compose("xab").variants.empty());
  EXPECT_TRUE(composer.compose(" ab").variants.empty());
}

TEST(Compose, SegmentationTieBreaks) {
  struct Case {
    const char* name;
    std::vector<TrieKey> keys;
    const char* input;
    std::vector<Piece> pieces;
  };
  // The rules apply in the order of the cases. For "abcd", ab + cd and abc + d both have two
  // pieces, but their squares sum to 4 + 4 = 8 and 9 + 1 = 10, so abc + d wins. In the last two
  // cases both cuts sum to 13, and without the rare-piece rule the earliest last piece would pick
  // ab + cde instead.
  const Case cases[] = {
      {"fewest pieces",
       {{"a", kFrequent},
        {"ab", kFrequent},
        {"abc", kFrequent},
        {"bc", kFrequent},
        {"c", kFrequent}},
       "abc",
       {{"abc", 0, 3}}},
      {"larger sum of squares",
       {{"ab", kFrequent}, {"cd", kFrequent}, {"abc", kFrequent}, {"d", kFrequent}},
       "abcd",
       {{"abc", 0, 3}, {"d", 3, 4}}},
      {"fewer rare short pieces",
       {{"a", 50}, {"ab", kFrequent}, {"bc", kFrequent}, {"c", kFrequent}},
       "abc",
       {{"ab", 0, 2}, {"c", 2, 3}}},
      {"full tie keeps the earliest last piece",
       {{"a", kFrequent}, {"ab", kFrequent}, {"bc", kFrequent}, {"c", kFrequent}},
       "abc",
       {{"a", 0, 1}, {"bc", 1, 3}}},
      // abc is rare by frequency but never short; ab + cde has the rare short ab.
      {"three characters are never rare",
       {{"abc", 1}, {"de", kFrequent}, {"ab", 50}, {"cde", kFrequent}},
       "abcde",
       {{"abc", 0, 3}, {"de", 3, 5}}},
      // 10000 itself is frequent: ab + cde has a rare short ab (9999), abc + de none.
      {"frequency 10000 is not rare",
       {{"ab", 9999}, {"cde", kFrequent}, {"abc", kFrequent}, {"de", 10000}},
       "abcde",
       {{"abc", 0, 3}, {"de", 3, 5}}},
  };
  for (const auto& c : cases) {
    auto fixture = make_trie_image(c.keys);
    const Composer composer{fixture->image};
    const Composition composition = composer.compose(c.input);
    EXPECT_TRUE(composition.complete) << c.name;
    EXPECT_THAT(composition.segments, PiecesAre(c.pieces)) << c.name;
  }
}

TEST(SegmentPrefix, OffsetsAndUnreachableEnds) {
  auto fixture = make_trie_image({{"ab", kFrequent}, {"c", kFrequent}});
  const Composer composer{fixture->image};
  // Empty text is a success with no pieces, unlike the failed cut of "abx" below, which returns no
  // value.
  EXPECT_EQ(composer_segment_prefix(composer, U"", 5), std::vector<ComposerSegment>{});
  // The last argument is added to the offsets, so a caller can cut a run that starts inside a
  // longer text: "ab" at 0 to 2 becomes 4 to 6.
  auto whole = composer_segment_prefix(composer, U"abc", 4);
  ASSERT_TRUE(whole);
  EXPECT_THAT(*whole, PiecesAre(std::vector<Piece>{{"ab", 4, 6}, {"c", 6, 7}}));
  EXPECT_FALSE(composer_segment_prefix(composer, U"abx", 0));
  EXPECT_THAT(composer_longest_prefix(composer, U"abcx", 2),
              PiecesAre(std::vector<Piece>{{"ab", 2, 4}, {"c", 4, 5}}));
  EXPECT_TRUE(composer_longest_prefix(composer, U"xab", 0).empty());

  // The table has one state per prefix length, hence four for three characters. Length 1 is
  // unreachable because "a" is no key; length 3 is ab + c with squares 4 + 1 = 5, and back holds
  // 2, where the last piece starts.
  const auto states = composer_segment_dp(composer, U"abc");
  ASSERT_EQ(states.size(), 4u);
  EXPECT_TRUE(states[0].reachable);
  EXPECT_FALSE(states[1].reachable);
  EXPECT_EQ(states[3].pieces, 2u);
  EXPECT_EQ(states[3].sum_of_squares, 5u);
  EXPECT_EQ(states[3].back, 2u);
}

TEST(Compose, LongMixedScriptInputStaysBounded) {
  auto fixture = make_trie_image({{"a", kFrequent}, {"ab", kFrequent}, {"abc", 5}, {"k", 3}});
  const Composer composer{fixture->image};
  std::string input;
  for (int i = 0; i < 60; ++i) input += "abc\u1780\u17D2\u1781 \u0628\u00E9,k\U0001F600x";
  const Composition composition = composer.compose(input);
  EXPECT_TRUE(composition.complete);  // many runs: tokens
  std::string one_run;
  // The Khmer letter stays in the run and blocks it. Were it dropped, the text would be "abc"
  // repeated, which the trie can cut completely.
  for (int i = 0; i < 150; ++i) one_run += "ab\u1780c";
  const Composition run = composer.compose(one_run);
  EXPECT_FALSE(run.complete);
  EXPECT_LE(run.variants.size(), 4u);
  std::string segmentable;
  // Each "abcak" can be cut as abc + a + k or ab-less detours of the same keys are impossible, so
  // the full 1000 characters are reachable and only the number of variants needs a bound.
  for (int i = 0; i < 200; ++i) segmentable += "abcak";
  const Composition long_run = composer.compose(segmentable);
  EXPECT_TRUE(long_run.complete);
  EXPECT_LE(long_run.variants.size(), 4u);
}

// A trie whose only edge leads to a node past the nodes section.
TEST(ComposeDeathTest, DamagedTrieIsFatal) {
  auto fixture = make_trie_image({{"ab", kFrequent}});
  // One edge record is two little-endian words, the character and the id of the child node; 999 is
  // far beyond the nodes of this tiny trie.
  std::vector<std::byte> edges(8);
  const std::uint32_t words[2] = {U'a', 999};
  for (int w = 0; w < 2; ++w) {
    for (int b = 0; b < 4; ++b) edges[4 * w + b] = std::byte((words[w] >> (8 * b)) & 0xFF);
  }
  DictionaryImage damaged = fixture->image;
  // Sections are numbered from 1 but stored from 0. The image only views the bytes, so the edges
  // vector has to outlive the composer.
  damaged.sections[kComposerEdges - 1] = edges;
  // Construction stands outside the death check, so it has to succeed; the bad id is met only when
  // compose follows the edge for "a".
  const Composer composer{damaged};
  EXPECT_DEATH(composer.compose("a"),
               "dictionary image composer terminal: .*composer node id out of range");
}

}  // namespace
}  // namespace lotrevan
