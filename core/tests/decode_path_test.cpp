/*
 * Checks how a decode path grows by one candidate and how finished paths are ranked. A fixture
 * supplies a lexicon with known counts and a context whose counts weight is switched on, and most
 * checks extend an empty or short path and read one entry of its parts. Where a term depends on
 * the previous word, the parts before the step are subtracted to leave that term alone. History
 * and scratch are members that a test may change before it calls extend. The ranking tests build
 * their paths by hand and need no lexicon.
 */
#include "core/src/decoder/decode_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::DecoderFixture;
using testing_fixture::make_context;
using testing_fixture::make_decoder_fixture;

// The words differ in which tables know them, so that each source of counts can be tested alone.
// This one is in two tables on purpose, to show which of them is asked first.
const std::string kSurface = "\u1780\u17B6";  // corpus surface count 9 (and corpus word 5)
const std::string kCorpus = "\u1781\u17B6";   // corpus word count 9 only
const std::string kWord = "\u1782\u17B6";     // nine lexicon records
const std::string kPrev = "\u1783\u17B6";     // corpus surface count 2
const std::string kNext = "\u1784\u17B6";     // corpus surface count 3
const std::string kPair = "\u1785\u17B6";     // in a two-word target after kPrev
const std::string kUnknown = "\u1786\u17B6";  // in no table at all

ImageInput counts_input() {
  ImageInput input;
  const char* keys[] = {"wa", "wb", "wc", "wd", "we", "wf", "wg", "wh", "wi"};
  // Nine keys share one target, which gives the word a count of nine records; the frequency of 5
  // is the same for each.
  for (const char* key : keys) input.records.push_back({key, kWord, 5, "km"});
  input.records.push_back({"prev", kPrev, 5, "km"});
  // The target holds two words separated by a space, and this is the only source of the pair
  // kPrev, kPair.
  input.records.push_back({"prevpair", kPrev + " " + kPair, 5, "km"});
  input.corpus_surface_unigrams = {{kSurface, 9}, {kPrev, 2}, {kNext, 3}};
  input.corpus_word_unigrams = {{kSurface, 5}, {kCorpus, 9}};
  input.corpus_word_bigrams = {{kPrev, kNext, 4}};
  // The tag "x" used by the tests is left out here, so it stands for a tag without a count.
  input.tag_unigrams = {{"n", 10}, {"v", 4}};
  input.tag_bigrams = {{"n", "v", 6}};
  return input;
}

class DecodePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = make_decoder_fixture(counts_input());
    context = std::make_unique<WeightedSpanContext>(make_context(*fixture, counted_settings()));
  }

  // The live settings with the counts part weighed, so that its values are computed.
  static DecoderSettings counted_settings() {
    DecoderSettings settings = testing_fixture::live_settings();
    // The live weight of this part is zero, and an extension then leaves the part at 0, which
    // would hide the values under test.
    settings.weights[kCountsPart] = 1;
    return settings;
  }

  // A candidate for [start, end) whose span text has end − start characters.
  static SpanCandidate candidate(std::uint64_t start, std::uint64_t end,
                                 const std::string& target = kUnknown, double confidence = 0.5,
                                 std::int32_t score = 1000) {
    // The tags stay unset, so a plain candidate adds nothing to the tags part. The end must not be
    // below the start, since the unsigned difference is used as a string length.
    SpanCandidate c;
    c.span_text = std::string(end - start, 'a');
    c.target = target;
    c.roman_key = c.span_text;
    c.start = start;
    c.end = end;
    c.confidence = confidence;
    c.score = score;
    c.display_score = display_score_of(score);
    c.in_lexicon = true;
    return c;
  }

  DecodePath extend(DecodePath path, const SpanCandidate& c,
                    const Composition& composition = Composition{}) const {
    // The path is taken by value and moved on, so a caller that passes an lvalue keeps its own
    // copy. The default composition has no segments and so adds no agreement term to the shape.
    return extend_path(*context, std::move(path), c, history, composition, scratch);
  }

  // Declared before the context and therefore destroyed after it: the context shares the lexicon,
  // which views bytes owned by the fixture.
  std::unique_ptr<DecoderFixture> fixture;
  std::unique_ptr<WeightedSpanContext> context;
  UserHistory history;
  // Null means that nothing is memoized; a test that wants the memo points this at its own
  // scratch.
  DecodeScratch* scratch = nullptr;
};

TEST_F(DecodePathTest, EmptyPathWithPlainCandidate) {
  const DecodePath path = extend(DecodePath{}, candidate(2, 5, kUnknown, 0.5, 1234));
  // 1234 is the candidate's score and -2360 the shape of a three-character span. The rest is 0
  // because the word is in no table, there is no previous word and the history is empty.
  EXPECT_EQ(path.parts, (std::array<std::int32_t, 5>{1234, -2360, 0, 0, 0}));
  EXPECT_EQ(path.last_end, 5u);
  EXPECT_EQ(path.output_words, std::vector<std::string>{kUnknown});
  EXPECT_EQ(path.roman_keys, std::vector<std::string>{"aaa"});
  // A candidate without a tag still adds an entry, an empty one, so the list keeps pace with the
  // output words.
  ASSERT_EQ(path.last_tags.size(), 1u);
  EXPECT_FALSE(path.last_tags[0]);
  ASSERT_EQ(path.segments.size(), 1u);
  EXPECT_EQ(path.segments[0].target, kUnknown);
}

TEST_F(DecodePathTest, SpanShape) {
  struct Case {
    std::uint64_t k;
    double confidence;
    std::int32_t shape;
  };
  // Each character is worth 280 on top of -4000, with extra steps at 3, 4 and 5 characters. For 6
  // characters that is -4000 + 1680 + 2200 = -120. In the rows of five or more characters a
  // confidence of at least 0.62 adds 800, so 6 at 0.9 gives 680. NaN fails that comparison and
  // gets no bonus.
  const Case kCases[] = {
      {0, 1.0, -4000}, {1, 1.0, -3720},  {2, 1.0, -4000 + 560},
      {3, 1.0, -2360}, {4, 1.0, -1580},  {5, 0.6199, -400},
      {5, 0.62, 400},  {6, 0.1, -120},   {6, 0.9, 680},
      {10, 0.0, 1000}, {10, 0.62, 1800}, {5, std::numeric_limits<double>::quiet_NaN(), -400},
  };
  for (const auto& c : kCases) {
    const DecodePath path = extend(DecodePath{}, candidate(0, c.k, kUnknown, c.confidence));
    EXPECT_EQ(path.parts[kShapePart], c.shape) << c.k << " " << c.confidence;
  }
}

TEST_F(DecodePathTest, ShapeCountsCharactersOfTheSpanText) {
  SpanCandidate c = candidate(0, 3);
  c.span_text = "\u00e0\u00e0\u00e0";  // three characters, six bytes
  // Counting the six bytes would give -120 at this confidence of 0.5.
  EXPECT_EQ(extend(DecodePath{}, c).parts[kShapePart], -2360);
}

TEST_F(DecodePathTest, SegmentAgreement) {
  Composition composition;
  composition.segments = {{"abcd", 4, 8, SegmentKind::Piece}};
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t agreement;
  };
  // Against the segment 4 to 8 the spans are, in order: the same, inside it, reaching over both
  // ends, crossing one end, and merely touching it. The end is exclusive, so 0 to 4 shares no
  // character with the segment and scores 0.
  const Case kCases[] = {{4, 8, 520}, {4, 6, -390}, {2, 10, -1900}, {6, 12, -1600}, {0, 4, 0}};
  for (const auto& c : kCases) {
    // The same span without a composition gives the base shape, so the difference is the agreement
    // term alone.
    const auto plain = extend(DecodePath{}, candidate(c.start, c.end));
    const auto agreed = extend(DecodePath{}, candidate(c.start, c.end), composition);
    EXPECT_EQ(agreed.parts[kShapePart] - plain.parts[kShapePart], c.agreement)
        << c.start << "-" << c.end;
  }
}

TEST_F(DecodePathTest, ShortSegmentSwitchesAgreementOff) {
  Composition tokens;
  tokens.segments = {{"ab", 0, 2, SegmentKind::Token}, {"cdef", 3, 7, SegmentKind::Token}};
  Composition pieces;
  pieces.segments = {{"ab", 0, 2, SegmentKind::Piece}, {"cdef", 2, 6, SegmentKind::Piece}};
  // The span 3 to 7 matches "cdef" exactly and would earn 520, but the two-character token "ab"
  // turns agreement off for the whole composition, even for spans that do not touch it.
  const auto plain = extend(DecodePath{}, candidate(3, 7));
  EXPECT_EQ(extend(DecodePath{}, candidate(3, 7), tokens).parts[kShapePart],
            plain.parts[kShapePart]);
  // A 2-character piece is long enough; the 4-character one then counts.
  EXPECT_EQ(extend(DecodePath{}, candidate(2, 6), pieces).parts[kShapePart],
            extend(DecodePath{}, candidate(2, 6)).parts[kShapePart] + 520);
}

TEST_F(DecodePathTest, UnigramCountsInOrder) {
  struct Case {
    const std::string* target;
    std::int32_t value;
  };
  // The surface count is preferred, then the corpus word count, then the lexicon's own count. A
  // count of 9 enters as log(1 + 9), which gives 599 with the factor 260 and 553 with 240. The
  // first word also has a corpus count of 5, which must not be used or added.
  const Case kCases[] = {
      {&kSurface, static_cast<std::int32_t>(std::round(std::log(10.0) * 260))},
      {&kCorpus, static_cast<std::int32_t>(std::round(std::log(10.0) * 240))},
      {&kWord, 414},
      {&kUnknown, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(extend(DecodePath{}, candidate(0, 3, *c.target)).parts[kCountsPart], c.value);
  }
}

TEST_F(DecodePathTest, BigramWithPreviousWord) {
  // Taking away the first step and the target's own unigram value leaves only what the pair adds.
  auto bigram = [&](const std::string& previous, const std::string& target) {
    const DecodePath first = extend(DecodePath{}, candidate(0, 3, previous));
    const std::int32_t unigram = extend(DecodePath{}, candidate(0, 3, target)).parts[kCountsPart];
    return extend(first, candidate(3, 6, target)).parts[kCountsPart] - first.parts[kCountsPart] -
           unigram;
  };
  // The corpus pair count of 4 gives log(5) · 320, about 515.
  EXPECT_EQ(bigram(kPrev, kNext), static_cast<std::int32_t>(std::round(std::log(5.0) * 320)));
  // This pair is missing from the corpus and is found once in the lexicon, so log(1 + 1) · 260
  // gives 180.
  EXPECT_EQ(bigram(kPrev, kPair), static_cast<std::int32_t>(std::round(std::log(2.0) * 260)));
  EXPECT_EQ(bigram(kNext, kPrev), -40);    // both have surface counts, no pair in this order
  EXPECT_EQ(bigram(kCorpus, kPrev), -90);  // the previous word has no surface count
  // Here it is the target that lacks a surface count; its corpus word count does not help.
  EXPECT_EQ(bigram(kPrev, kCorpus), -90);
}

TEST_F(DecodePathTest, TagBigram) {
  auto tagged = [](std::optional<std::string> first, std::optional<std::string> last,
                   std::uint64_t start) {
    SpanCandidate c = candidate(start, start + 3);
    c.first_tag = std::move(first);
    c.last_tag = std::move(last);
    return c;
  };
  // The value joins the last tag of the previous word to the first tag of the new one. The first
  // step has no first tag, so its part must be 0 and the second step's part is the pair value
  // itself.
  auto tag_value = [&](std::optional<std::string> previous_last, std::optional<std::string> first) {
    const DecodePath path = extend(DecodePath{}, tagged(std::nullopt, previous_last, 0));
    EXPECT_EQ(path.parts[kTagsPart], 0);
    return extend(path, tagged(first, std::nullopt, 3)).parts[kTagsPart];
  };
  // The pair count of 6 gives log(7) · 28, about 54. The reverse order has no pair but both tags
  // have counts, which costs 18; an uncounted or absent tag on either side gives 0.
  EXPECT_EQ(tag_value("n", "v"), static_cast<std::int32_t>(std::round(std::log(7.0) * 28)));
  EXPECT_EQ(tag_value("v", "n"), -18);
  EXPECT_EQ(tag_value("v", "x"), 0);
  EXPECT_EQ(tag_value(std::nullopt, "v"), 0);
  EXPECT_EQ(tag_value("n", std::nullopt), 0);
}

TEST_F(DecodePathTest, ScratchMemoChangesNothing) {
  // Chains of words and tags, each extension made again with a decode's scratch, where the first
  // extension of a word or pair fills the memo and later ones read it; the second round reuses
  // the scratch after a reset, as the next decode would.
  const std::string words[] = {kSurface, kCorpus, kWord, kPrev, kNext, kPair, kUnknown, kPrev};
  const char* tags[] = {"n", "v", "x", "n", "n", "v", "v", "x"};
  auto chain = [&](std::size_t first) {
    DecodePath path;
    for (std::size_t i = 0; i < std::size(words); ++i) {
      SpanCandidate c = candidate(3 * i, 3 * i + 3, words[(first + i) % std::size(words)]);
      c.first_tag = tags[(first + i) % std::size(tags)];
      // The last tag moves through the list at twice the speed of the first tag, so the chains
      // meet varied pairs rather than one fixed pairing.
      c.last_tag = tags[(first + 2 * i) % std::size(tags)];
      path = extend(std::move(path), c);
    }
    return path.parts;
  };
  std::vector<std::array<std::int32_t, 5>> plain;
  // The reference values have to be made while scratch is still null, or both sides would come
  // from the memo.
  for (std::size_t first = 0; first < std::size(words); ++first) plain.push_back(chain(first));
  DecodeScratch memo;
  scratch = &memo;
  for (int round = 0; round < 2; ++round) {
    memo.reset();
    for (std::size_t first = 0; first < std::size(words); ++first) {
      EXPECT_EQ(chain(first), plain[first]) << first;
    }
  }
}

TEST_F(DecodePathTest, ZeroCountsWeightChangesNoTotal) {
  // Under the live weights the counts are not read: every other part, and so every total,
  // is what the counted extension gives.
  const auto live = make_context(*fixture, testing_fixture::live_settings());
  ASSERT_EQ(live.settings.weights[kCountsPart], 0);
  const std::string words[] = {kSurface, kPrev, kNext, kCorpus, kPrev, kPair, kUnknown};
  DecodeScratch memo;
  // The one memo serves both contexts in turn, so a count stored by the counted extension must not
  // show up in the live one.
  for (DecodeScratch* with : {static_cast<DecodeScratch*>(nullptr), &memo}) {
    DecodePath counted;
    DecodePath skipped;
    for (std::size_t i = 0; i < std::size(words); ++i) {
      SpanCandidate c = candidate(3 * i, 3 * i + 3, words[i]);
      c.first_tag = i % 2 == 0 ? "v" : "n";
      c.last_tag = "n";
      counted = extend_path(*context, std::move(counted), c, history, {}, with);
      skipped = extend_path(live, std::move(skipped), c, history, {}, with);
      // Only the counts entry is cleared before comparing, so a difference in another part would
      // still fail.
      auto expected = counted.parts;
      expected[kCountsPart] = 0;
      EXPECT_EQ(skipped.parts, expected) << i;
      EXPECT_EQ(weighted_total(skipped, live.settings.weights),
                weighted_total(counted, live.settings.weights));
    }
    EXPECT_NE(counted.parts[kCountsPart], 0);  // the chain does have counts to skip
  }
}

TEST_F(DecodePathTest, TwoStepExtensionMatchesExtendPath) {
  // The beam scores an extension first and copies the path only when it keeps it.
  const std::string words[] = {kSurface, kPrev, kNext, kPair};
  DecodePath direct;
  DecodePath stepped;
  for (std::size_t i = 0; i < std::size(words); ++i) {
    SpanCandidate c = candidate(3 * i, 3 * i + 3, words[i]);
    c.first_tag = "n";
    c.last_tag = i % 2 == 0 ? "v" : "n";
    const DecodePath before = stepped;
    direct = extend(std::move(direct), c);
    // The parts must be computed from the same path that is then grown, since they depend on its
    // last word, tags and totals.
    stepped = grow_path(before, c, extension_parts(*context, before, c, history, {}, scratch));
    EXPECT_EQ(stepped.parts, direct.parts) << i;
    EXPECT_EQ(stepped.last_end, direct.last_end);
    EXPECT_EQ(stepped.output_words, direct.output_words);
    EXPECT_EQ(stepped.roman_keys, direct.roman_keys);
    EXPECT_EQ(stepped.last_tags, direct.last_tags);
    ASSERT_EQ(stepped.segments.size(), direct.segments.size());
    EXPECT_EQ(stepped.segments.back().target, c.target);
    EXPECT_EQ(before.segments.size(), i);  // the path it grew from is left as it was
  }
}

TEST_F(DecodePathTest, HistoryOfTheWord) {
  struct Case {
    std::uint64_t count;
    std::int32_t value;
  };
  // Each earlier use is worth 80, up to eight uses: 3 gives 240, and both 8 and 1000 give 640.
  for (const auto& c : {Case{0, 0}, Case{3, 240}, Case{8, 640}, Case{1000, 640}}) {
    history[kUnknown] = c.count;
    EXPECT_EQ(extend(DecodePath{}, candidate(0, 3)).parts[kHistoryPart], c.value) << c.count;
  }
}

TEST_F(DecodePathTest, OutputHistoryBonus) {
  DecodePath path = extend(extend(DecodePath{}, candidate(0, 3, kPrev)), candidate(3, 6, kNext));
  // The key is the whole output joined without a space, so the single words keep no history of
  // their own.
  history[kPrev + kNext] = 3;
  const std::int32_t before = path.parts[kHistoryPart];
  // The count is capped at 12 before it is multiplied by 140: 3 gives 420, and 50 gives 12 · 140 =
  // 1680. The bonus is added to the part and does not replace it, so the second call lands on top
  // of the first.
  add_output_history_bonus(path, history, 12, 140);
  EXPECT_EQ(path.parts[kHistoryPart] - before, 420);
  history[kPrev + kNext] = 50;
  add_output_history_bonus(path, history, 12, 140);
  EXPECT_EQ(path.parts[kHistoryPart] - before, 420 + 1680);
}

TEST(WeightedTotal, WeightsAndWrapping) {
  DecodePath path;
  path.parts = {100, 200, 300, 400, 500};
  EXPECT_EQ(weighted_total(path, {1, 1, 0, 1, 1}), 1200);
  EXPECT_EQ(weighted_total(path, {1, 1, 1, 1, 1}), 1500);
  EXPECT_EQ(weighted_total(path, {-1, 2, 0, 0, 0}), 300);
  // The sum of the largest value and 1 wraps round to the smallest 32-bit value instead of
  // saturating.
  path.parts = {std::numeric_limits<std::int32_t>::max(), 1, 0, 0, 0};
  EXPECT_EQ(weighted_total(path, {1, 1, 1, 1, 1}), std::numeric_limits<std::int32_t>::min());
}

DecodePath ranked(std::int32_t total, std::vector<std::string> words, std::vector<std::string> keys,
                  std::uint64_t last_end) {
  DecodePath p;
  // With all weights at 1 the first part alone is the total. Segments and tags are resized to
  // match the words, because the comparison looks at the number of segments.
  p.parts = {total, 0, 0, 0, 0};
  p.output_words = std::move(words);
  p.roman_keys = std::move(keys);
  p.segments.resize(p.output_words.size());
  p.last_tags.resize(p.output_words.size());
  p.last_end = last_end;
  return p;
}

TEST(ComparePaths, KeysInOrder) {
  DecoderSettings settings;
  settings.weights = {1, 1, 1, 1, 1};
  struct Case {
    const char* name;
    DecodePath better;
    DecodePath worse;
  };
  const std::string k1 = "\u1780";
  const std::string k2 = "\u1780\u1780";
  // In the first five cases the worse path is ahead on a later key, so a wrong order of keys would
  // turn the result round. In "further end", for instance, the worse path has more output
  // characters and the smaller roman key.
  const Case kCases[] = {
      {"total", ranked(10, {k1, k1}, {"b", "b"}, 1), ranked(9, {k1}, {"a"}, 9)},
      {"fewer segments", ranked(10, {k2}, {"b"}, 1), ranked(10, {k1, k1}, {"a", "a"}, 9)},
      {"further end", ranked(10, {k1}, {"b"}, 5), ranked(10, {k2}, {"a"}, 4)},
      {"more output characters", ranked(10, {k2}, {"b"}, 5), ranked(10, {k1}, {"a"}, 5)},
      {"output bytes", ranked(10, {"ab"}, {"z"}, 5), ranked(10, {"ac"}, {"a"}, 5)},
      {"roman keys", ranked(10, {"a", "b"}, {"ka", "b"}, 5),
       ranked(10, {"ab", ""}, {"ka", "c"}, 5)},
      {"roman key prefix", ranked(10, {"ab"}, {"ka"}, 5), ranked(10, {"ab"}, {"kaa"}, 5)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(compare_paths(c.better, c.worse, settings) < 0);
    EXPECT_TRUE(compare_paths(c.worse, c.better, settings) > 0);
  }
  EXPECT_TRUE(compare_paths(ranked(1, {"a"}, {"a"}, 1), ranked(1, {"a"}, {"a"}, 1), settings) == 0);
}

TEST(ComparePaths, SortIsStableAndCut) {
  DecoderSettings settings;
  settings.weights = {1, 1, 1, 1, 1};
  std::vector<DecodePath> paths = {ranked(1, {"a"}, {"a"}, 1), ranked(5, {"b"}, {"b"}, 1),
                                   ranked(1, {"a"}, {"a"}, 1)};
  paths[0].parts[1] = 0;
  // Tags take no part in the comparison, so they can label two paths that otherwise tie and show
  // that their order is kept.
  paths[0].last_tags[0] = "first";
  paths[2].last_tags[0] = "second";
  auto sorted = paths;
  // A limit above the number of paths removes nothing; the later limit of 1 keeps only the best.
  sort_and_cut_paths(sorted, settings, 10);
  EXPECT_EQ(sorted[1].last_tags[0], "first");
  EXPECT_EQ(sorted[2].last_tags[0], "second");
  sort_and_cut_paths(sorted, settings, 1);
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted[0].output_words[0], "b");
}

}  // namespace
}  // namespace lotrevan
