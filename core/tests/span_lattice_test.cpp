/*
 * Checks which spans the decoder tries at each position of an input, and which whole-input paths
 * it builds from a composition's variants and segments. A dictionary holding every substring of a
 * short alphabet is built once per suite and shared through a static pointer, so a span missing
 * from a result was not tried or was cut, not unknown. Helpers build compositions by hand and
 * reduce lattices and paths to plain start and end numbers, which the tests compare with literal
 * values. The path tests inherit the same dictionary and add a user history that starts empty in
 * each test.
 */
#include "core/src/decoder/span_lattice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/span_lookup.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::make_context;
using testing_fixture::make_decoder_fixture;

const std::string kAlphabet = "abcdefghijklmnopqrst";

// Every substring of the alphabet is a key of its own, so each span tried finds exactly its
// own entry and the lattice shows which spans were tried.
ImageInput every_substring() {
  ImageInput input;
  // Starts 0 to 19 give 20, 19, down to 1 lengths, so 210 records in all; start 18, for example,
  // gives "s" and "st".
  for (std::size_t start = 0; start < kAlphabet.size(); ++start) {
    for (std::size_t length = 1; start + length <= kAlphabet.size(); ++length) {
      const std::string key = kAlphabet.substr(start, length);
      // The "T" prefix makes each target tell which key it came from; the history test relies on
      // it when it spells an output as "TabcTdefgh". Equal frequencies keep one key from being
      // preferred over another by frequency.
      input.records.push_back({key, "T" + key, 5});
    }
  }
  return input;
}

Composition composition_of(std::string normalized) {
  Composition c;
  c.normalized = std::move(normalized);
  return c;
}

class SpanLatticeTest : public ::testing::Test {
 protected:
  // The suite owns the fixture through a raw pointer: release() gives up the unique_ptr's hold,
  // and TearDownTestSuite must delete it. A derived suite runs both functions again for itself,
  // after the earlier suite has been torn down.
  static void SetUpTestSuite() { fixture = make_decoder_fixture(every_substring()).release(); }
  static void TearDownTestSuite() { delete fixture; }

  static DecoderSettings settings(bool extended, std::uint64_t max_span_chars,
                                  std::uint64_t max_span_lengths,
                                  std::uint64_t max_entry_refs = 24) {
    // Settings not overwritten below keep their kCommitRefinerSettings values, so a change to
    // those constants can shift the expected results here.
    DecoderSettings s = kCommitRefinerSettings;
    s.extended_search = extended;
    s.max_span_chars = max_span_chars;
    s.max_span_lengths = max_span_lengths;
    s.max_entry_refs = max_entry_refs;
    return s;
  }

  // The span ends found at each position.
  static std::vector<std::set<std::uint64_t>> ends(const DecoderSettings& s,
                                                   const Composition& composition) {
    const auto context = make_context(*fixture, s);
    const auto lattice =
        span_lattice(context, composition, to_u32(composition.normalized), DecodeBudget{});
    // EXPECT_TRUE records a failure but carries on, and gtest's ASSERT macros cannot be used in a
    // function that returns a value. The separate return below keeps the empty optional from being
    // dereferenced.
    EXPECT_TRUE(lattice.has_value());
    std::vector<std::set<std::uint64_t>> out;
    if (!lattice) return out;
    for (std::size_t i = 0; i < lattice->size(); ++i) {
      // A set drops order and duplicates, so the tests see which ends were found, not the order in
      // which they were tried.
      std::set<std::uint64_t> here;
      for (const auto& c : (*lattice)[i]) {
        EXPECT_EQ(c.start, i);
        here.insert(c.end);
      }
      // Positions without candidates add an empty set too, so that the index into the result stays
      // the start position.
      out.push_back(here);
    }
    return out;
  }

  static testing_fixture::DecoderFixture* fixture;
};

testing_fixture::DecoderFixture* SpanLatticeTest::fixture = nullptr;

using Ends = std::vector<std::set<std::uint64_t>>;

TEST_F(SpanLatticeTest, LengthsLongestFirstAndSkippedTail) {
  // Without pieces the shortest span is 3 characters: position 4 has only the end 7, and positions
  // 5 and 6 have too few characters left.
  EXPECT_EQ(ends(settings(false, 10, 10), composition_of("abcdefg")),
            (Ends{{3, 4, 5, 6, 7}, {4, 5, 6, 7}, {5, 6, 7}, {6, 7}, {7}, {}, {}}));
}

TEST_F(SpanLatticeTest, SpanCharsAndLengthLimits) {
  const auto twelve = composition_of("abcdefghijkl");
  EXPECT_EQ(ends(settings(true, 6, 4), twelve)[0], (std::set<std::uint64_t>{3, 4, 5, 6}));
  // With room for two lengths, 6 and 5 are kept and 4 and 3 dropped, which shows that the longest
  // are taken first.
  EXPECT_EQ(ends(settings(true, 6, 2), twelve)[0], (std::set<std::uint64_t>{5, 6}));
  // A length limit of 0 counts as 1.
  EXPECT_EQ(ends(settings(true, 6, 0), twelve)[0], (std::set<std::uint64_t>{6}));
}

TEST_F(SpanLatticeTest, ShortInputsAndTwoCharacterPieces) {
  // Both characters together are still under the 3-character minimum, and no segment of two
  // characters is there to allow the shorter span.
  EXPECT_EQ(ends(settings(true, 6, 4), composition_of("ab")), (Ends{{}, {}}));
  Composition with_piece = composition_of("abcdefg");
  with_piece.segments = {{"abcde", 0, 5, SegmentKind::Piece}, {"fg", 5, 7, SegmentKind::Piece}};
  const auto found = ends(settings(false, 10, 10), with_piece);
  // The piece "fg" lets the 2-character span 5 to 7 in, where the same text without pieces has no
  // span at position 5.
  EXPECT_EQ(found[5], (std::set<std::uint64_t>{7}));
  // A 2-character piece adds its length after the others.
  Composition inner = composition_of("abcdefgh");
  inner.segments = {{"ab", 0, 2, SegmentKind::Piece}, {"cdefgh", 2, 8, SegmentKind::Piece}};
  EXPECT_EQ(ends(settings(false, 4, 10), inner)[0], (std::set<std::uint64_t>{2, 3, 4}));
}

TEST_F(SpanLatticeTest, VariantEnds) {
  Composition c = composition_of("abcdefghijkl");
  c.variants = {{{"abc", 0, 3, SegmentKind::Piece},
                 {"defghi", 3, 9, SegmentKind::Literal},
                 {"jkl", 9, 12, SegmentKind::Piece}}};
  auto found = ends(settings(true, 6, 4), c);
  EXPECT_EQ(found[0], (std::set<std::uint64_t>{3}));  // only the variant's end, not 6, 5, 4
  // The literal ends at 9, and the ends one before and one after it are tried as well. The end 10
  // makes a span of 7 characters, so max_span_chars of 6 does not bound these.
  EXPECT_EQ(found[3], (std::set<std::uint64_t>{8, 9, 10}));
  EXPECT_EQ(found[9], (std::set<std::uint64_t>{12}));
  EXPECT_EQ(found[1], (std::set<std::uint64_t>{4, 5, 6, 7}));  // no variant end there

  c.variants = {{{"def", 3, 6, SegmentKind::Literal}, {"kl", 10, 12, SegmentKind::Literal}}};
  found = ends(settings(true, 6, 4), c);
  // The neighbours of end 6 are 5 and 7, but 3 to 5 is only 2 characters long and is left out.
  EXPECT_EQ(found[3], (std::set<std::uint64_t>{6, 7}));
  // The literal "kl" is 2 characters, its lower neighbour is 1, and 13 is past the end of the
  // input, so nothing remains.
  EXPECT_EQ(found[10], (std::set<std::uint64_t>{}));

  // Without extended search the variants are not read.
  EXPECT_EQ(ends(settings(false, 6, 4), c)[3], (std::set<std::uint64_t>{6, 7, 8, 9}));
}

// Tokens of an input split at separators, as the composer makes them.
Composition tokens_of(std::string normalized) {
  Composition c = composition_of(normalized);
  const std::u32string chars = to_u32(normalized);
  std::uint64_t start = 0;
  // The loop runs one step past the last character so that a token reaching the end of the input
  // is closed as well. Positions count code points, not bytes, because the split works on the
  // UTF-32 text.
  for (std::uint64_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i] != U',' && chars[i] != U' ') continue;
    // Leading, trailing and adjacent separators leave i equal to start and add no empty token:
    // ",ab,,cd," gives only 1 to 3 and 5 to 7.
    if (i > start) {
      c.segments.push_back({to_utf8(chars.substr(start, i - start)), start, i, SegmentKind::Token});
    }
    start = i + 1;
  }
  // The tokens serve both as the segments and as the single variant, so these compositions reach
  // the variant path and the long-segment path alike.
  c.variants = {c.segments};
  return c;
}

TEST_F(SpanLatticeTest, TokenSpansStopAtSeparators) {
  // No span starts at or runs over a separator; a token's start tries its own end only.
  EXPECT_EQ(ends(settings(true, 6, 4), tokens_of("abc,defgh")),
            (Ends{{3}, {}, {}, {}, {9}, {8, 9}, {9}, {}, {}}));
  EXPECT_EQ(ends(settings(false, 10, 10), tokens_of("abcde, fgh")),
            (Ends{{3, 4, 5}, {4, 5}, {5}, {}, {}, {}, {}, {10}, {}, {}}));
  // Tokens of one or two characters are tried whole, as no longer span can cover them.
  EXPECT_EQ(ends(settings(true, 6, 4), tokens_of("ab,c,defg")),
            (Ends{{2}, {}, {}, {4}, {}, {9}, {9}, {}, {}}));
  // True marks a separator's position, here 0, 3, 4 and 7.
  EXPECT_EQ(token_gaps(tokens_of(",ab,,cd,"), to_u32(",ab,,cd,")),
            (std::vector<bool>{true, false, false, true, true, false, false, true}));
  // Only a composition of tokens has gaps.
  Composition pieces = composition_of("ab,cd");
  pieces.segments = {{"ab,cd", 0, 5, SegmentKind::Piece}};
  EXPECT_EQ(token_gaps(pieces, to_u32("ab,cd")), std::vector<bool>(5, false));
}

TEST_F(SpanLatticeTest, CapReadsMaxEntryRefs) {
  const auto capped = ends(settings(false, 10, 10, 2), composition_of("abcdefg"));
  // Each span has one entry of its own, so a cap of 2 leaves 2 of the 5 ends. A cap of 0 still
  // leaves one.
  EXPECT_EQ(capped[0].size(), 2u);
  const auto floor = ends(settings(false, 10, 10, 0), composition_of("abcdefg"));
  EXPECT_EQ(floor[0].size(), 1u);
}

TEST_F(SpanLatticeTest, SpentBudgetGivesNoLattice) {
  testing_fixture::SteppingClock clock;
  clock.step = std::chrono::milliseconds(1);
  for (bool extended : {true, false}) {
    DecoderSettings s = settings(extended, 6, 4);
    s.wfst_budget_ms = 0;
    const auto context = make_context(*fixture, s);
    // The two budgets differ only in their last flag. With it set the spent budget yields no
    // lattice; with it clear the same zero budget is ignored.
    const DecodeBudget watched{clock.clock(), clock.now, 0, true};
    EXPECT_FALSE(span_lattice(context, composition_of("abcdef"), to_u32("abcdef"), watched));
    const DecodeBudget unwatched{clock.clock(), clock.now, 0, false};
    EXPECT_TRUE(span_lattice(context, composition_of("abcdef"), to_u32("abcdef"), unwatched));
  }
}

// The (start, end) of each segment of the single path variant_paths gives, if any.
std::vector<std::pair<std::uint64_t, std::uint64_t>> path_spans(
    const std::vector<DecodePath>& paths) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  EXPECT_LE(paths.size(), 1u);
  if (paths.empty()) return spans;
  for (const auto& s : paths[0].segments) spans.emplace_back(s.start, s.end);
  return spans;
}

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class VariantPathsTest : public SpanLatticeTest {
 protected:
  std::vector<DecodePath> paths(const Composition& c, bool extended = true) const {
    const auto context = make_context(*fixture, settings(extended, 6, 4));
    return variant_paths(context, history, c, to_u32(c.normalized), DecodeBudget{});
  }
  UserHistory history;
};

TEST_F(VariantPathsTest, VariantMustTileWithLongSegments) {
  Composition c = composition_of("abcdefgh");
  // The three segments cover 0 to 8 without a gap, and each is a key, so it is the one-character
  // "d" that rules the variant out. Extended search is off to keep the long-segment path from
  // answering instead.
  c.variants = {{{"abc", 0, 3, SegmentKind::Piece},
                 {"d", 3, 4, SegmentKind::Piece},
                 {"efgh", 4, 8, SegmentKind::Piece}}};
  EXPECT_TRUE(paths(c, false).empty());
}

TEST_F(VariantPathsTest, TwoPieceVariantAndItsBonus) {
  Composition c = composition_of("abcdefgh");
  c.variants = {{{"abc", 0, 3, SegmentKind::Piece}, {"defgh", 3, 8, SegmentKind::Piece}}};
  const auto found = paths(c, false);
  ASSERT_EQ(path_spans(found), (Spans{{0, 3}, {3, 8}}));

  // The same two spans extended by hand, plus 24000 and the pieces' 4000 + 8000.
  const auto context = make_context(*fixture, settings(false, 6, 4));
  DecodePath manual;
  // Extending by hand gives the score without variant bonuses, so the comparison below isolates
  // them: 24000 + 4000 + 8000 = 36000 above the manual shape part.
  manual = extend_path(context, manual, span_candidates(context, 0, 3, "abc")[0], history, c);
  manual = extend_path(context, manual, span_candidates(context, 3, 8, "defgh")[0], history, c);
  EXPECT_EQ(found[0].parts[kShapePart], manual.parts[kShapePart] + 24000 + 4000 + 8000);
  EXPECT_EQ(found[0].parts[kHistoryPart], manual.parts[kHistoryPart]);

  // Chosen as the second variant, it gets no first-variant bonus (the first has a literal).
  Composition second = c;
  second.variants.insert(second.variants.begin(), {{"abcdefgh", 0, 8, SegmentKind::Literal}});
  const auto later = paths(second, false);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].parts[kShapePart], manual.parts[kShapePart] + 24000);
}

TEST_F(VariantPathsTest, OutputHistoryBonus) {
  Composition c = composition_of("abcdefgh");
  c.variants = {{{"abc", 0, 3, SegmentKind::Piece}, {"defgh", 3, 8, SegmentKind::Piece}}};
  const auto plain = paths(c, false);
  // The key is the whole output, both targets joined without a separator. Comparing with the
  // earlier result cancels whatever else adds to the history part.
  history["TabcTdefgh"] = 3;
  const auto with_history = paths(c, false);
  ASSERT_EQ(with_history.size(), 1u);
  EXPECT_EQ(with_history[0].parts[kHistoryPart] - plain[0].parts[kHistoryPart], 420);
}

TEST_F(VariantPathsTest, LongSegmentPaths) {
  Composition c = composition_of(kAlphabet.substr(0, 16));
  c.segments = {{"ab", 0, 2, SegmentKind::Piece},
                {"cdefg", 2, 7, SegmentKind::Piece},
                {"hi", 7, 9, SegmentKind::Piece},
                {"jklmn", 9, 14, SegmentKind::Piece}};
  // No variants are set, so this is the long-segment path. The short "ab" joins "cdefg" to give 0
  // to 7, and "hi", "jklmn" and the uncovered characters 14 to 16 join into 7 to 16, a span longer
  // than max_span_chars.
  EXPECT_EQ(path_spans(paths(c)), (Spans{{0, 7}, {7, 16}}));
  EXPECT_TRUE(paths(c, false).empty());

  Composition gaps = composition_of(kAlphabet);
  gaps.segments = {{"fghij", 5, 10, SegmentKind::Piece}, {"qrst", 16, 20, SegmentKind::Piece}};
  const auto found = paths(gaps);
  // Stretches covered by no segment become spans of their own here: 0 to 5 before the first and 10
  // to 16 between the two.
  EXPECT_EQ(path_spans(found), (Spans{{0, 5}, {5, 10}, {10, 16}, {16, 20}}));

  Composition none = composition_of("abcdef");
  none.segments = {{"abc", 0, 3, SegmentKind::Piece}, {"def", 3, 6, SegmentKind::Piece}};
  // Both texts are keys, yet segments of 3 characters are not long enough to start this path,
  // although a variant may tile with them.
  EXPECT_TRUE(paths(none).empty());
}

TEST_F(VariantPathsTest, TokensTileAcrossSeparators) {
  struct Case {
    const char* input;
    bool extended;
    Spans expected;
  };
  const Case kCases[] = {
      {"abc,defgh", false, {{0, 3}, {4, 9}}},
      {"abc, ,defgh", false, {{0, 3}, {6, 11}}},
      {",abc,defgh,", false, {{1, 4}, {5, 10}}},
      {"abcd efgh ijk", false, {{0, 4}, {5, 9}, {10, 13}}},
      // A short token fails the variant; the long-segment path keeps every token apart.
      {"ab,cdefg", true, {{0, 2}, {3, 8}}},
      {"abc,defgh,ij", true, {{0, 3}, {4, 9}, {10, 12}}},
      {"ab,cdefg", false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto found = paths(tokens_of(c.input), c.extended);
    EXPECT_EQ(path_spans(found), c.expected);
    for (const auto& path : found) {
      for (const auto& segment : path.segments) {
        // Skipped separators must not leak into the text of a span, which the start and end
        // numbers alone would not show.
        EXPECT_EQ(segment.span_text.find_first_of(", "), std::string::npos);
      }
    }
  }
}

TEST_F(VariantPathsTest, SpanWithoutCandidateGivesNothing) {
  // "wxwx" is no key and like none, so the tiling variant fails, and the long-segment path
  // (which alone finds a reading of the whole input) is not tried after it.
  Composition c = composition_of("abcdwxwx");
  c.variants = {{{"abcd", 0, 4, SegmentKind::Piece}, {"wxwx", 4, 8, SegmentKind::Piece}}};
  c.segments = {{"abcdwxwx", 0, 8, SegmentKind::Piece}};
  EXPECT_TRUE(paths(c).empty());
  Composition without_variant = c;
  without_variant.variants.clear();
  EXPECT_EQ(path_spans(paths(without_variant)), (Spans{{0, 8}}));
}

}  // namespace
}  // namespace lotrevan
