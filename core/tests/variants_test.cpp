/*
 * Checks which variant segmentations the composer lists for an input and in what order they stand.
 * The first test is a table: for each row it builds a trie image from the row's keys, composes the
 * input and compares the whole list, so a right set in the wrong order fails too. The second test
 * leaves the composer out and calls the ordering predicate on hand-written segment lists, one pair
 * for each step of the comparison.
 */
#include "core/src/composer/variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/lexicon_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::kFrequent;
using testing_fixture::make_trie_image;
using testing_fixture::TrieKey;

// Segments below read as {text, start, end, kind} with an exclusive end, so {"de", 3, 5, P} covers
// characters 3 and 4.
constexpr SegmentKind P = SegmentKind::Piece;
constexpr SegmentKind L = SegmentKind::Literal;

using Variant = std::vector<ComposerSegment>;

// Every key gets the same frequency, so no key in a row outranks another by being more common.
std::vector<TrieKey> frequent(std::initializer_list<const char*> keys) {
  std::vector<TrieKey> out;
  for (const char* k : keys) out.push_back({k, kFrequent});
  return out;
}

struct Case {
  const char* name;
  std::vector<TrieKey> keys;
  const char* input;
  // Expected variants in their exact order; an empty list means the composer must offer none.
  std::vector<Variant> variants;
};

TEST(ComposerBuildVariants, WorkedExamplesAndEdgeCases) {
  // In the first row both variants have three pieces, so the squared lengths decide: 9 + 4 + 16 =
  // 29 stands before 9 + 9 + 9 = 27.
  const Case cases[] = {
      {"whole segmentation, then a re-segmented cut by sum of squares",
       frequent({"abc", "de", "fghi", "def", "ghi"}),
       "abcdefghi",
       {{{"abc", 0, 3, P}, {"de", 3, 5, P}, {"fghi", 5, 9, P}},
        {{"abc", 0, 3, P}, {"def", 3, 6, P}, {"ghi", 6, 9, P}}}},
      {"literal from the segment before the first short one",
       frequent({"abc", "def", "g", "hij"}),
       "abcdefghij",
       {{{"abc", 0, 3, P}, {"defghij", 3, 10, L}}}},
      {"literal head skips later short pieces",
       frequent({"ab", "cde", "f", "ghi"}),
       "abcdefghi",
       {{{"abcde", 0, 5, L}, {"ghi", 6, 9, P}}}},
      {"literal tail of an incomplete composition",
       frequent({"abcd"}),
       "abcdxyz",
       {{{"abcd", 0, 4, P}, {"xyz", 4, 7, L}}}},
      {"one complete piece has no variant", frequent({"abcdef"}), "abcdef", {}},
      {"two complete pieces always give themselves",
       frequent({"a", "b"}),
       "ab",
       {{{"a", 0, 1, P}, {"b", 1, 2, P}}}},
      {"no literal of one or two characters", frequent({"abc", "d", "e"}), "abcde", {}},
      {"tail of two characters is too short", frequent({"abcd"}), "abcdxy", {}},
      // The only cut re-segments into the segments themselves and is dropped as equal to P.
      {"re-segmented variant equal to the primary one",
       frequent({"abc", "de", "fg", "hij"}),
       "abcdefghij",
       {{{"abc", 0, 3, P}, {"de", 3, 5, P}, {"fg", 5, 7, P}, {"hij", 7, 10, P}}}},
      // Three cuts make the same list; one is kept, and without literals it comes first.
      {"equal re-segmented variants collapse; fewer literals first",
       frequent({"abc", "d", "e", "f", "g", "h", "i", "j", "k", "l"}),
       "abcdefghijkl",
       {{{"abc", 0, 3, P},
         {"d", 3, 4, P},
         {"e", 4, 5, P},
         {"f", 5, 6, P},
         {"g", 6, 7, P},
         {"h", 7, 8, P},
         {"i", 8, 9, P},
         {"j", 9, 10, P},
         {"k", 10, 11, P},
         {"l", 11, 12, P}},
        {{"abc", 0, 3, P}, {"defghijkl", 3, 12, L}}}},
      // Cut 8: the middle "defgx" keeps its prefix "de" and a literal "fgx". Cut 7: the
      // middle "defg" keeps "de" and leaves "fg" uncovered. Cut 6: no suffix.
      {"middles that cannot be segmented whole",
       frequent({"abc", "de", "fgh", "ijk", "x"}),
       "abcdefgxijk",
       {{{"abc", 0, 3, P}, {"de", 3, 5, P}, {"x", 7, 8, P}, {"ijk", 8, 11, P}},
        {{"abc", 0, 3, P}, {"defgxijk", 3, 11, L}},
        {{"abc", 0, 3, P}, {"de", 3, 5, P}, {"fgx", 5, 8, L}, {"ijk", 8, 11, P}}}},
  };
  for (const auto& c : cases) {
    // Declared before the composer, so the image is destroyed after the composer built on it.
    auto fixture = make_trie_image(c.keys);
    const Composer composer{fixture->image};
    EXPECT_EQ(composer.compose(c.input).variants, c.variants) << c.name;
  }
}

TEST(SegmentationPathLess, OrdersByShortNonPiecesLiteralsSegmentsThenSquares) {
  // Has no literal and still loses to one_literal below, so the two-character token must weigh
  // more than the literal count.
  const Variant short_token{{"ab", 0, 2, SegmentKind::Token}, {"cdef", 3, 7, SegmentKind::Token}};
  const Variant one_literal{{"abcdef", 0, 6, L}};
  const Variant three_pieces{{"ab", 0, 2, P}, {"cd", 2, 4, P}, {"ef", 4, 6, P}};
  const Variant two_pieces{{"a", 0, 1, P}, {"bcdef", 1, 6, P}};
  const Variant two_balanced{{"abc", 0, 3, P}, {"def", 3, 6, P}};
  EXPECT_TRUE(segmentation_path_less(one_literal, short_token));
  // Three segments beat one here, which shows that literals are compared before the number of
  // segments.
  EXPECT_TRUE(segmentation_path_less(three_pieces, one_literal));
  EXPECT_TRUE(segmentation_path_less(two_balanced, three_pieces));
  // At equal counts the larger sum of squares goes first, which favours one long piece over an
  // even split.
  EXPECT_TRUE(segmentation_path_less(two_pieces, two_balanced));  // 26 against 18
  // A list is never less than itself, as a sort needs from its comparison.
  EXPECT_FALSE(segmentation_path_less(two_balanced, two_balanced));
}

}  // namespace
}  // namespace lotrevan
