/*
 * Runs legacy_decode over a twelve-record lexicon and checks which candidates come back and in
 * what order. When the composition qualifies, combinations of the segments' words come first,
 * followed by the hits of a fuzzy search over the whole input that are not yet listed. The tests
 * take those hits from the same lexicon through expected_texts, so they pin down the merging and
 * not the search ranking. The last two tests call the combining and acceptance functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/decoder/legacy.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/tests/lexicon_fixture.h"

namespace lotrevan {
namespace {

// Short names for the case tables. The kind matters because a three-letter Piece can block the
// segment-wise path where a Token with the same text doesn't.
constexpr SegmentKind P = SegmentKind::Piece;
constexpr SegmentKind T = SegmentKind::Token;

// Targets of a key come back by frequency, highest first.
const std::vector<LexiconRecord> kRecords = {
    {"sok", "\u179F\u17BB\u1781", 900, "km"},        // សុខ
    {"sok", "\u179F\u1780", 500, "km"},              // សក
    {"sok", "\u179F\u17D2\u17A2\u1780", 300, "km"},  // ស្អក
    {"sok", "\u179F\u17BB\u1780", 100, "km"},        // សុក (cut: fourth)
    {"sabay", "\u179F\u1794\u17D2\u1794\u17B6\u1799", 800, "km"},
    {"soksabay", "\u179F\u17BB\u1781\u179F\u1794\u17D2\u1794\u17B6\u1799", 700, "km"},
    {"tov", "\u1791\u17C5", 950, "km"},
    {"tov", "\u178F\u17BC\u179C", 40, "km"},
    {"tov", "\u1791\u17BC\u179C", 30, "km"},
    {"knhom", "\u1781\u17D2\u1789\u17BB\u17C6", 990, "km"},
    {"knhom", "\u1781\u17D2\u1789\u1798", 20, "km"},
    {"phsar", "\u1795\u17D2\u179F\u17B6\u179A", 600, "km"},
};

class LegacyDecode : public ::testing::Test {
 protected:
  // Runs once for the whole suite, which works because the tests only read the lexicon. The image
  // is made first since the lexicon is built over it, and a static member keeps it alive beside
  // the lexicon.
  static void SetUpTestSuite() {
    fixture_ = testing_fixture::make_fixture_image(kRecords);
    std::vector<CompiledLexiconEntry> entries;
    for (const auto& r : kRecords) {
      CompiledLexiconEntry e;
      e.key = r.key;
      e.target = r.target;
      e.tag = r.tag;
      e.frequency = r.frequency;
      entries.push_back(e);
    }
    lexicon_ =
        build_legacy_data(std::move(entries), CorpusStats{}, NextWordStats{}, fixture_->image);
  }
  static const LegacyData& lexicon() { return *lexicon_; }

  DecodeOutcome decode(std::string_view input, const Composition& composition,
                       std::uint64_t limit = 20) {
    return legacy_decode(lexicon(), limit, DecodeRequest{input, history_, composition});
  }

  // What the whole-input search adds after the given segment-wise texts.
  std::vector<std::string> expected_texts(std::string_view input,
                                          std::vector<std::string> segment_wise,
                                          std::uint64_t limit = 20) {
    // The segment-wise texts stay as given. Each whole-input hit is then added in search order
    // unless its text was seen before, which also drops repeats among the hits.
    std::unordered_set<std::string> seen(segment_wise.begin(), segment_wise.end());
    for (auto& hit : lexicon().fuzzy_search(input, history_, limit)) {
      if (seen.insert(hit).second) segment_wise.push_back(hit);
    }
    return segment_wise;
  }

  static std::vector<std::string> texts(const DecodeOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& c : outcome.candidates) out.push_back(c.text);
    return out;
  }

  UserHistory history_;
  static inline std::shared_ptr<const testing_fixture::FixtureImage> fixture_;
  static inline std::shared_ptr<const LegacyData> lexicon_;
};

Composition composition_of(std::vector<ComposerSegment> segments, bool complete = true) {
  Composition c;
  // The texts are joined before the move below empties the list. Gaps between segments are not
  // included: "knhom tov phsar" gets the normalized text "knhomtovphsar".
  for (const auto& s : segments) c.normalized += s.text;
  c.segments = std::move(segments);
  c.complete = complete;
  return c;
}

const std::string kSok = "\u179F\u17BB\u1781";
const std::string kSak = "\u179F\u1780";
const std::string kSaak = "\u179F\u17D2\u17A2\u1780";
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";
const std::string kTov = "\u1791\u17C5";
const std::string kTuv = "\u178F\u17BC\u179C";
const std::string kTouv = "\u1791\u17BC\u179C";
const std::string kKnhom = "\u1781\u17D2\u1789\u17BB\u17C6";
const std::string kKnhm = "\u1781\u17D2\u1789\u1798";
const std::string kPhsar = "\u1795\u17D2\u179F\u17B6\u179A";

TEST_F(LegacyDecode, SegmentWisePathConditions) {
  struct Case {
    const char* name;
    const char* input;
    Composition composition;
    std::vector<std::string> segment_wise;
  };
  // The path needs a complete composition of at least two segments. Among three, the short Piece
  // "tov" rules it out, but not as a Token, nor when there are only two segments. The expected
  // lists hold one word per segment with the last segment varying fastest: 2 words for knhom, 3
  // for tov and 1 for phsar give 6 texts.
  const Case cases[] = {
      {"a short piece among three",
       "knhomtovphsar",
       composition_of({{"knhom", 0, 5, P}, {"tov", 5, 8, P}, {"phsar", 8, 13, P}}),
       {}},
      {"a token among them",
       "knhom tov phsar",
       composition_of({{"knhom", 0, 5, T}, {"tov", 6, 9, T}, {"phsar", 10, 15, T}}),
       {kKnhom + kTov + kPhsar, kKnhom + kTuv + kPhsar, kKnhom + kTouv + kPhsar,
        kKnhm + kTov + kPhsar, kKnhm + kTuv + kPhsar, kKnhm + kTouv + kPhsar}},
      {"exactly two segments, one short",
       "tovphsar",
       composition_of({{"tov", 0, 3, P}, {"phsar", 3, 8, P}}),
       {kTov + kPhsar, kTuv + kPhsar, kTouv + kPhsar}},
      {"no short segment",
       "knhomphsarsabay",
       composition_of({{"knhom", 0, 5, P}, {"phsar", 5, 10, P}, {"sabay", 10, 15, P}}),
       {kKnhom + kPhsar + kSabay, kKnhm + kPhsar + kSabay}},
      {"incomplete",
       "knhomphsarx",
       composition_of({{"knhom", 0, 5, P}, {"phsar", 5, 10, P}}, false),
       {}},
      {"a single segment", "knhom", composition_of({{"knhom", 0, 5, P}}), {}},
  };
  for (const auto& c : cases) {
    const DecodeOutcome outcome = decode(c.input, c.composition);
    EXPECT_EQ(texts(outcome), expected_texts(c.input, c.segment_wise)) << c.name;
    EXPECT_EQ(outcome.decoder, "legacy");
  }
}

TEST_F(LegacyDecode, SegmentWiseCandidateFields) {
  const Composition composition = composition_of({{"tov", 0, 3, P}, {"phsar", 3, 8, P}});
  const DecodeOutcome outcome = decode("tovphsar", composition);
  ASSERT_FALSE(outcome.candidates.empty());
  const Candidate& first = outcome.candidates[0];
  EXPECT_EQ(first.text, kTov + kPhsar);
  EXPECT_EQ(first.segments,
            (std::vector<CandidateSegment>{{"tov", kTov, 10000}, {"phsar", kPhsar, 10000}}));
  EXPECT_EQ(first.score, 10000);
  EXPECT_EQ(first.confidence, 9200);
  EXPECT_FALSE(first.from_model);
  EXPECT_TRUE(first.lexicon_verified);
  EXPECT_FALSE(outcome.failure);
  // "tov" has three words and "phsar" one, so indices 0 to 2 are combinations and whole-input hits
  // begin at 3. Those carry no segments, score or confidence.
  for (std::size_t i = 3; i < outcome.candidates.size(); ++i) {
    const Candidate& hit = outcome.candidates[i];
    EXPECT_TRUE(hit.segments.empty());
    EXPECT_FALSE(hit.score);
    EXPECT_FALSE(hit.confidence);
    EXPECT_TRUE(hit.lexicon_verified);
  }
}

TEST_F(LegacyDecode, FuzzyFallbackAndMissingSegment) {
  // "sokk" is no key: its words are the segment's own fuzzy hits.
  std::vector<std::string> fallback = lexicon().fuzzy_search("sokk", history_, 15);
  // The cut to three comes before repeats are removed, so fewer than three words can remain: A, A,
  // B, C becomes A, B and not A, B, C.
  if (fallback.size() > 3) fallback.resize(3);
  fallback.erase(std::unique(fallback.begin(), fallback.end()), fallback.end());
  std::vector<std::string> segment_wise;
  for (const auto& w : fallback) segment_wise.push_back(w + kPhsar);
  const Composition with_fallback = composition_of({{"sokk", 0, 4, P}, {"phsar", 4, 9, P}});
  EXPECT_EQ(texts(decode("sokkphsar", with_fallback)), expected_texts("sokkphsar", segment_wise));

  // A segment with neither targets nor hits ends the path for every segment.
  const std::string nothing = "\u00E9\u00E8\u00EA";
  // These two checks secure the premise: if either lookup found a word, the decode below would
  // take another path.
  ASSERT_TRUE(lexicon().targets_for_normalized_key(nothing).empty());
  ASSERT_TRUE(lexicon().fuzzy_search(nothing, history_, 15).empty());
  // Tokens are used so that the three-letter middle segment can't be refused as a short Piece;
  // only its lack of words ends the path. Its range 6 to 9 counts characters, not its six bytes.
  const Composition missing =
      composition_of({{"phsar", 0, 5, T}, {nothing, 6, 9, T}, {"sabay", 10, 15, T}});
  const std::string input = "phsar " + nothing + " sabay";
  EXPECT_EQ(texts(decode(input, missing)), expected_texts(input, {}));
}

TEST_F(LegacyDecode, WholeInputHitEqualToACombinationIsDropped) {
  const Composition composition = composition_of({{"sok", 0, 3, P}, {"sabay", 3, 8, P}});
  const auto hits = lexicon().fuzzy_search("soksabay", history_, 20);
  // The record "soksabay" has the same target as the words for sok and sabay joined. Without this
  // overlap the test would show nothing about repeats.
  ASSERT_NE(std::find(hits.begin(), hits.end(), kSok + kSabay), hits.end());
  const auto got = texts(decode("soksabay", composition));
  // "sok" has four targets, but only the three most frequent take part, so the one with frequency
  // 100 is in no combination.
  EXPECT_EQ(got, expected_texts("soksabay", {kSok + kSabay, kSak + kSabay, kSaak + kSabay}));
  EXPECT_EQ(std::count(got.begin(), got.end(), kSok + kSabay), 1);
}

TEST_F(LegacyDecode, LimitZeroAndEmptyInput) {
  const Composition composition = composition_of({{"tov", 0, 3, P}, {"phsar", 3, 8, P}});
  // The limit applies to the whole-input search only, so a limit of 0 leaves the three
  // combinations in place.
  EXPECT_EQ(texts(decode("tovphsar", composition, 0)),
            expected_texts("tovphsar", {kTov + kPhsar, kTuv + kPhsar, kTouv + kPhsar}, 0));

  // With neither segments nor hits the outcome reports a failure, not just an empty list.
  const DecodeOutcome empty = decode("", Composition{});
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_EQ(empty.failure, DecodeFailure::EmptyResult);
}

TEST_F(LegacyDecode, FullStopHitsAreAllAccepted) {
  const DecodeOutcome outcome = decode(".", Composition{});
  // None of the records has the key ".", yet six hits come back. Acceptance then gives each one a
  // segment that maps the whole input to its text.
  EXPECT_EQ(outcome.candidates.size(), 6u);
  for (const auto& c : outcome.candidates) {
    auto accepted = accept_legacy_candidate(c, ".");
    ASSERT_TRUE(accepted) << c.text;
    EXPECT_EQ(accepted->segments, (std::vector<CandidateSegment>{{".", c.text, 10000}}));
  }
}

TEST_F(LegacyDecode, LongMixedScriptInputRuns) {
  std::string input;
  for (int i = 0; i < 50; ++i) input += "sok\u1781\u17D2 tov,\u0628\u00E9x\U0001F600Z";
  const Composer composer{fixture_->image};
  const Composition composition = composer.compose(input);
  const DecodeOutcome outcome = decode(input, composition);
  // However many segments the input has, at most 8 combinations and 20 whole-input hits can come
  // back.
  EXPECT_LE(outcome.candidates.size(), 8u + 20u);
}

TEST(CombineSegmentCandidates, FirstEightInLexicographicOrder) {
  const std::vector<std::vector<std::string>> lists = {
      {"a1", "a2", "a3"}, {"b1", "b2", "b3"}, {"c1", "c2", "c3"}};
  std::vector<std::string> current;
  std::vector<std::vector<std::string>> result;
  // The call extends current by one word from each list, starting at the given index, and stores
  // every full combination in result. There are 27 combinations here, but it stops after eight, so
  // none beginning with "a2" is reached.
  combine_segment_candidates(lists, 0, current, result);
  const std::vector<std::vector<std::string>> expected = {
      {"a1", "b1", "c1"}, {"a1", "b1", "c2"}, {"a1", "b1", "c3"}, {"a1", "b2", "c1"},
      {"a1", "b2", "c2"}, {"a1", "b2", "c3"}, {"a1", "b3", "c1"}, {"a1", "b3", "c2"}};
  EXPECT_EQ(result, expected);
  // The working list must be empty again even when the limit ends the search early, because the
  // next call reuses it.
  EXPECT_TRUE(current.empty());

  std::vector<std::vector<std::string>> small;
  combine_segment_candidates({{"x", "y"}, {"z"}}, 0, current, small);
  EXPECT_EQ(small, (std::vector<std::vector<std::string>>{{"x", "z"}, {"y", "z"}}));
}

TEST(AcceptLegacyCandidate, Rules) {
  auto whole = [](std::string text) { return Candidate{text, {}, {}, {}, false, true}; };
  struct Case {
    const char* name;
    Candidate candidate;
    const char* input;
    std::optional<std::vector<CandidateSegment>> segments;  // none: rejected
  };
  const Candidate segmented{kTov, {{"tov", kTov, 10000}}, 10000, 9200, false, true};
  // For the input "." the listed marks are accepted, even "?", while a Khmer word is refused. For
  // other input the text must differ from the input and hold a Khmer character. A candidate
  // without segments gets one covering the whole input; existing segments stay as they are, even
  // though "tov" is only part of "tovx".
  const Case cases[] = {
      {"full stop mark", whole("\u17D4"), ".", {{{".", "\u17D4", 10000}}}},
      {"ellipsis", whole("\u2026"), ".", {{{".", "\u2026", 10000}}}},
      {"question mark", whole("?"), ".", {{{".", "?", 10000}}}},
      {"other text for a full stop", whole(kTov), ".", std::nullopt},
      {"the input itself", whole("ka"), "ka", std::nullopt},
      {"no Khmer character", whole("?"), "ka", std::nullopt},
      {"one Khmer letter among Latin", whole("a\u1780b"), "ka", {{{"ka", "a\u1780b", 10000}}}},
      {"segments kept", segmented, "tovx", {{{"tov", kTov, 10000}}}},
  };
  for (const auto& c : cases) {
    const auto accepted = accept_legacy_candidate(c.candidate, c.input);
    ASSERT_EQ(accepted.has_value(), c.segments.has_value()) << c.name;
    if (!accepted) continue;
    EXPECT_EQ(accepted->segments, *c.segments) << c.name;
    EXPECT_EQ(accepted->text, c.candidate.text);
    EXPECT_EQ(accepted->score, c.candidate.score);
  }
  // The in-place form agrees.
  for (const auto& c : cases) {
    // Works on a copy because the in-place form writes the segments into its argument. After a
    // rejection only the return value is checked, so the content left behind is not pinned down.
    Candidate given = c.candidate;
    const bool accepted = accept_legacy_candidate_in_place(given, c.input);
    ASSERT_EQ(accepted, c.segments.has_value()) << c.name;
    if (!accepted) continue;
    EXPECT_EQ(given.segments, *c.segments) << c.name;
    EXPECT_EQ(given.text, c.candidate.text);
  }
}

}  // namespace
}  // namespace lotrevan
