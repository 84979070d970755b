/*
 * Runs the span decoder over a small lexicon and checks both its raw paths and its final
 * candidates. The test class composes the input, then passes input, history and composition either
 * to the full decode or to the path search alone, where score parts can still be read. Stub
 * proposers and a stepping clock stand in for the model and for real time. The last tests skip the
 * search and turn hand-made paths into candidates, to pin down scaling, merging and flags.
 */
#include "core/src/decoder/weighted_span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "common/src/utf8.h"
#include "core/src/decoder/span_lookup.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::make_context;
using testing_fixture::make_decoder_fixture;

const std::string kS1 = "\u179F\u17BB\u1781";
const std::string kS2 = "\u179F\u17BA\u1780";
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";
const std::string kSabay2 = "\u179F\u1794\u17B6\u1799";
const std::string kTtv = "\u1791\u17C5";  // also the test proposer's word for "ttv"
// Not a target in sample(); tests that want it in the lexicon add it under a key of their own.
const std::string kKnhm = "\u1781\u17D2\u1789\u17BB\u17C6";
// No record holds this word, so a path that outputs it must come from the proposer.
const std::string kProposed = "\u1794\u17B6";

// "sok" and "sabay" have two targets each. For "sok" the first record is the more frequent (100
// against 50), for "sabay" the second (400 against 10), so record order alone can't explain a
// ranking. kS1 also appears under the four-character key "saba".
ImageInput sample() {
  ImageInput input;
  input.records = {
      {"sok", kS1, 100},       {"sok", kS2, 50}, {"sabay", kSabay, 10},
      {"sabay", kSabay2, 400}, {"ttv", kTtv, 5}, {"saba", kS1, 10},
  };
  return input;
}

// Proposes the whole input from position 0 and one word for it, counting its calls.
class WholeInputProposer final : public SpanProposer {
 public:
  std::vector<std::uint64_t> propose_span_ends(std::string_view, std::uint64_t start,
                                               std::span<const char32_t> chars) const override {
    // Counted before the early return and in both methods, so a count of 0 proves that the
    // proposer was not reached at all.
    ++calls;
    if (start != 0) return {};
    // End 0 would give an empty span and chars.size() + 1 reaches past the input, so the decoder
    // has to drop both.
    return {0, chars.size(), chars.size() + 1};  // only the middle one is usable
  }
  std::vector<SpanProposal> propose_candidates(const SpanRequest& request) const override {
    ++calls;
    return {SpanProposal{kProposed, request.span, "test", 9000}};
  }
  // Mutable because the interface's methods are const; atomic so that calls from several threads
  // would still be counted correctly.
  mutable std::atomic<int> calls{0};
};

class WeightedSpanTest : public ::testing::Test {
 protected:
  // Each test starts from a new fixture over sample(). A test that needs other records replaces it
  // before it makes its context.
  void SetUp() override { fixture = make_decoder_fixture(sample()); }

  DecodeOutcome decode(const WeightedSpanContext& context, std::string_view input,
                       DecodeClock clock = {}) {
    // Kept in a member rather than a local, so the composition is still there after the call, for
    // example for extend_path().
    composition = fixture->composer->compose(input);
    return weighted_span_decode(context, DecodeRequest{input, history, composition}, clock);
  }

  // Stops one stage before decode() and returns paths instead of candidates. Each call overwrites
  // composition, which with_bonus() reads, so look up bonuses before searching another input.
  std::vector<DecodePath> search(const WeightedSpanContext& context, std::string_view input) {
    composition = fixture->composer->compose(input);
    return search_paths(context, DecodeRequest{input, history, composition}, DecodeBudget{});
  }

  // The single-span path for `target` whose shape part holds `bonus` on top of its extension.
  const DecodePath* with_bonus(const WeightedSpanContext& context,
                               const std::vector<DecodePath>& paths, std::int32_t bonus,
                               const std::string& target) const {
    for (const auto& p : paths) {
      // With a single segment, output_words[0] is the whole output of the path.
      if (p.segments.size() != 1 || p.output_words[0] != target) continue;
      // Extending an empty path by the same segment gives the shape score without any bonus. What
      // remains after subtracting it is the amount that the search stage added, which tells the
      // stages apart: 18000, 26000 or 30000.
      const auto base = extend_path(context, DecodePath{}, p.segments[0], history, composition);
      // The result points into the caller's vector, so that vector must outlive it.
      if (p.parts[kShapePart] - base.parts[kShapePart] == bonus) return &p;
    }
    return nullptr;
  }

  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  // Empty unless a test fills it, so history plays no part in the other rankings.
  UserHistory history;
  Composition composition;
};

TEST_F(WeightedSpanTest, EmptyInput) {
  auto proposer = std::make_shared<WholeInputProposer>();
  const auto context = make_context(*fixture, testing_fixture::live_settings(), proposer);
  const auto outcome = decode(context, "!!!");
  EXPECT_EQ(outcome.failure, DecodeFailure::EmptyResult);
  EXPECT_TRUE(outcome.candidates.empty());
  EXPECT_EQ(outcome.decoder, "weighted_span");
  // The input is found empty before the proposer gets asked for anything.
  EXPECT_EQ(proposer->calls, 0);
}

TEST_F(WeightedSpanTest, ExactWholeKeyPathsLead) {
  const auto context = make_context(*fixture, testing_fixture::live_settings(false));
  const auto paths = search(context, "sok");
  // Both targets of "sok" must come back, the one with frequency 100 ahead of the one with 50.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0].output_words, std::vector<std::string>{kS1});
  EXPECT_EQ(paths[1].output_words, std::vector<std::string>{kS2});
  // 30000 on top of the extension's own shape.
  const auto plain = extend_path(context, DecodePath{}, span_candidates(context, 0, 3, "sok")[0],
                                 history, composition);
  EXPECT_EQ(paths[0].parts[kShapePart], plain.parts[kShapePart] + 30000);

  const auto outcome = decode(context, "sok");
  EXPECT_FALSE(outcome.failure);
  ASSERT_FALSE(outcome.candidates.empty());
  const Candidate& top = outcome.candidates[0];
  EXPECT_EQ(top.text, kS1);
  // Scores are relative to the best path, so a leading path with a positive total gets the full
  // 10000.
  EXPECT_EQ(top.score, 10000);
  EXPECT_EQ(top.confidence, 10000);
  ASSERT_EQ(top.segments.size(), 1u);
  EXPECT_EQ(top.segments[0].roman, "sok");
  EXPECT_EQ(top.segments[0].text, kS1);
  EXPECT_TRUE(top.lexicon_verified);
  EXPECT_FALSE(top.from_model);
}

TEST_F(WeightedSpanTest, StaticTestProposerBeam) {
  const auto context = make_context(*fixture, testing_fixture::live_settings(),
                                    std::make_shared<StaticTestProposer>());
  const auto paths = search(context, "knhmttv");
  ASSERT_FALSE(paths.empty());
  // "knhm" is no key in sample(), so the first word can come only from the proposer, while "ttv"
  // is also a lexicon key.
  EXPECT_EQ(paths[0].output_words, (std::vector<std::string>{kKnhm, kTtv}));
  const auto outcome = decode(context, "knhmttv");
  ASSERT_FALSE(outcome.candidates.empty());
  const Candidate& top = outcome.candidates[0];
  EXPECT_EQ(top.text, kKnhm + kTtv);
  ASSERT_EQ(top.segments.size(), 2u);
  EXPECT_EQ(top.segments[0].roman, "knhm");
  EXPECT_EQ(top.segments[1].roman, "ttv");
  EXPECT_TRUE(top.from_model);
  EXPECT_FALSE(top.lexicon_verified);  // the first word is no lexicon target
  EXPECT_EQ(top.confidence, 9500);
}

TEST_F(WeightedSpanTest, ProposerNeedsExtendedSearch) {
  auto proposer = std::make_shared<WholeInputProposer>();
  // The context does hold a proposer; turning extended search off is what keeps it from being
  // called.
  const auto context = make_context(*fixture, testing_fixture::live_settings(false), proposer);
  decode(context, "sabay");
  EXPECT_EQ(proposer->calls, 0);
}

TEST_F(WeightedSpanTest, WholeInputDictionaryPathsAndBoost) {
  DecoderSettings s = testing_fixture::live_settings();
  s.max_span_candidates = 4;
  auto proposer = std::make_shared<WholeInputProposer>();
  const auto context = make_context(*fixture, s, proposer);
  const auto paths = search(context, "sabay");

  // The proposer's single-span path, with 18000.
  const DecodePath* proposed = with_bonus(context, paths, 18000, kProposed);
  ASSERT_NE(proposed, nullptr);
  EXPECT_TRUE(proposed->segments[0].from_proposer);

  // Each frequent one-word target: a whole-input path (26000, boosted score) beside its exact
  // whole-key path (30000, plain score).
  struct Case {
    const std::string* target;
    std::int32_t boost;
  };
  // The first summand depends on the target's frequency (10 gives 1007, 400 gives 2400), and 2800
  // is added for both.
  for (const auto& c : {Case{&kSabay, 1007 + 2800}, Case{&kSabay2, 2400 + 2800}}) {
    const DecodePath* whole = with_bonus(context, paths, 26000, *c.target);
    const DecodePath* exact = with_bonus(context, paths, 30000, *c.target);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(whole->parts[kCandidatePart] - exact->parts[kCandidatePart], c.boost);
    // Both paths extend by the same segment, so their own shape scores cancel out and only 26000 -
    // 30000 is left.
    EXPECT_EQ(whole->parts[kShapePart] - exact->parts[kShapePart], -4000);
  }
  // The proposed word has no frequency of 2 or more, so it gives no whole-input path.
  EXPECT_EQ(with_bonus(context, paths, 26000, kProposed), nullptr);
  // The proposer was asked once for [0, 5): the pool's request is answered from the cache.
  EXPECT_EQ(context.proposal_cache->size(), 1u);
}

TEST_F(WeightedSpanTest, FourCharacterInputHasNoWholeInputPaths) {
  auto proposer = std::make_shared<WholeInputProposer>();
  const auto context = make_context(*fixture, testing_fixture::live_settings(), proposer);
  const auto paths = search(context, "saba");
  EXPECT_NE(with_bonus(context, paths, 18000, kProposed), nullptr);
  EXPECT_NE(with_bonus(context, paths, 30000, kS1), nullptr);
  // The record has frequency 10, the same as kSabay, which does get a 26000 path for "sabay". The
  // input's length of four is therefore what rules it out, not the frequency.
  EXPECT_EQ(with_bonus(context, paths, 26000, kS1), nullptr);
}

TEST_F(WeightedSpanTest, VariantPathsEndTheSearch) {
  // "soksabay" is composed as sok + sabay; its variant path and no lattice path is the result.
  const auto context = make_context(*fixture, testing_fixture::live_settings());
  const auto paths = search(context, "soksabay");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].segments.size(), 2u);
  // Without extended search the lattice beam runs and the variant path joins its paths.
  const auto plain = make_context(*fixture, testing_fixture::live_settings(false));
  EXPECT_GT(search(plain, "soksabay").size(), 1u);
}

TEST_F(WeightedSpanTest, SpentBudgetEndsTheSearch) {
  testing_fixture::SteppingClock clock;
  clock.step = std::chrono::microseconds(1);
  DecoderSettings s = testing_fixture::live_settings();
  // With no time allowed, the first microsecond the clock moves on is already too much, so the
  // test needs no real waiting.
  s.wfst_budget_ms = 0;
  const auto extended = decode(make_context(*fixture, s), "soksabay", clock.clock());
  EXPECT_EQ(extended.failure, DecodeFailure::Timeout);
  EXPECT_TRUE(extended.candidates.empty());
  // The elapsed time is reported for a timeout as well.
  EXPECT_GT(extended.elapsed_us, 0u);

  // Without extended search the search stops as well (its outcome would fail the gate).
  s.extended_search = false;
  const auto plain = decode(make_context(*fixture, s), "soksabay", clock.clock());
  EXPECT_EQ(plain.failure, DecodeFailure::Timeout);
  EXPECT_TRUE(plain.candidates.empty());

  // A budget not yet spent changes nothing.
  s.wfst_budget_ms = 1000000;
  // A budget of 1000000 ms is a thousand seconds, far beyond what a search can use up in steps of
  // one microsecond.
  const auto in_time = decode(make_context(*fixture, s), "soksabay", clock.clock());
  EXPECT_FALSE(in_time.failure);
  EXPECT_FALSE(in_time.candidates.empty());

  // A search that finds nothing within the budget is EmptyResult.
  s.extended_search = true;
  // The only key is "q", which does not occur in "wxwx". With time left over, the failure must be
  // EmptyResult and not Timeout.
  fixture = make_decoder_fixture(std::vector<LexiconRecord>{{"q", kS1, 5}});
  const auto nothing = decode(make_context(*fixture, s), "wxwx", clock.clock());
  EXPECT_EQ(nothing.failure, DecodeFailure::EmptyResult);
  EXPECT_TRUE(nothing.candidates.empty());
}

TEST_F(WeightedSpanTest, LatticeBuiltOnDemandMatchesTheWholeLattice) {
  // Inputs whose beam leaves positions unreached (a start inside "sabay"), fills buckets past
  // their width, crosses separators, or finds nothing; then a budget spent before any entry.
  ImageInput input = sample();
  // Inside "sabay" these keys cover [1, 3) and [3, 5), so there are entries that begin at
  // positions where the longer key has no boundary.
  input.records.push_back({"ab", kKnhm, 20});
  input.records.push_back({"ay", kTtv, 30});
  fixture = make_decoder_fixture(input);
  // Compares the paths in order, with each score part separately, so two paths whose parts merely
  // add up to the same total still count as different.
  auto same = [](const std::vector<DecodePath>& a, const std::vector<DecodePath>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].parts != b[i].parts || a[i].output_words != b[i].output_words ||
          a[i].roman_keys != b[i].roman_keys || a[i].last_end != b[i].last_end) {
        return false;
      }
    }
    return true;
  };
  DecoderSettings narrow = kCommitRefinerSettings;
  // One path per bucket forces pruning early, where a difference in the order of arrival would
  // show.
  narrow.beam_width = 1;
  for (const DecoderSettings& settings :
       {testing_fixture::live_settings(false), kCommitRefinerSettings, narrow, kLiveSettings}) {
    const auto context = make_context(*fixture, settings);
    for (const char* text : {"soksabay", "sabaysok", "sabayab", "ttvsokay", "sok,sabay", "ab sok",
                             "qqqq", "s", "soksoksoksok"}) {
      composition = fixture->composer->compose(text);
      const DecodeRequest request{text, history, composition};
      const auto lazy = lattice_paths(context, request, DecodeBudget{});
      const auto whole = lattice_paths_direct(context, request, DecodeBudget{});
      // A missing result means that the search was stopped. Finding nothing is a present but empty
      // list, which same() accepts.
      ASSERT_TRUE(lazy && whole) << text;
      EXPECT_TRUE(same(*lazy, *whole)) << text;
    }
  }
  testing_fixture::SteppingClock clock;
  clock.step = std::chrono::microseconds(1);
  // The start time comes from the clock that the search itself reads, and the limit is 0, so the
  // budget is gone once that clock moves.
  const DecodeBudget spent{clock.clock(), clock.clock().now(), 0, true};
  const auto context = make_context(*fixture, kCommitRefinerSettings);
  composition = fixture->composer->compose("soksabay");
  const DecodeRequest request{"soksabay", history, composition};
  // Both versions must return nothing at all when time is up, not the paths found so far.
  EXPECT_FALSE(lattice_paths(context, request, spent));
  EXPECT_FALSE(lattice_paths_direct(context, request, spent));
}

TEST_F(WeightedSpanTest, BeamWidthZeroKeepsOnePathPerBucket) {
  DecoderSettings s = testing_fixture::live_settings(false);
  s.beam_width = 0;
  s.max_candidates = 3;
  const auto paths = search(make_context(*fixture, s), "soksabay");
  // A width of 0 must not prune everything away, so at least one path is required; max_candidates
  // sets the upper bound of 3.
  EXPECT_GE(paths.size(), 1u);
  EXPECT_LE(paths.size(), 3u);
}

TEST_F(WeightedSpanTest, HistoryLiftsAPath) {
  const auto context = make_context(*fixture, testing_fixture::live_settings(false));
  EXPECT_EQ(search(context, "sok")[0].output_words[0], kS1);
  history[kS2] = 12;  // 640 for the word and 1680 for the whole output
  const auto paths = search(context, "sok");
  EXPECT_EQ(paths[0].output_words[0], kS2);
  // The output is a single word, so one history entry counts twice, as the word and as the whole
  // output: 640 + 1680 = 2320.
  EXPECT_EQ(paths[0].parts[kHistoryPart], 640 + 1680);
}

// Inputs split at commas and blanks: no span holds a separator, whatever stage built it, and
// the tokens' own reading leads.
TEST_F(WeightedSpanTest, TokenCompositionsBridgeTheSeparators) {
  ImageInput input = sample();
  // A two-character key, so that some tokens are shorter than those of sample().
  input.records.push_back({"ke", kKnhm, 20});
  fixture = make_decoder_fixture(input);

  struct Setting {
    const char* name;
    DecoderSettings settings;
  };
  const Setting kSettings[] = {
      {"live", kLiveSettings},
      {"live without extended search", testing_fixture::live_settings(false)},
      {"commit refiner", kCommitRefinerSettings}};
  // Covers separators at the end, at the start, doubled and mixed with a blank, as well as inputs
  // of three tokens.
  const char* const kInputs[] = {"sok,sabay",  "sok,sabay,",    ",sok,sabay", "sok,,sabay",
                                 "sok, sabay", "sabay,ttv,sok", "sok,ke",     "ke,sabay,ke"};
  for (const auto& setting : kSettings) {
    const auto context = make_context(*fixture, setting.settings);
    for (const char* text : kInputs) {
      SCOPED_TRACE(std::string(setting.name) + " / " + text);
      const auto outcome = decode(context, text);
      ASSERT_FALSE(outcome.candidates.empty());
      for (const auto& candidate : outcome.candidates) {
        for (const auto& segment : candidate.segments) {
          EXPECT_EQ(segment.roman.find_first_of(", "), std::string::npos) << segment.roman;
        }
      }
    }
    SCOPED_TRACE(setting.name);
    const auto outcome = decode(context, "sok,sabay");
    // The loop above has already asserted candidates for this same input, so index 0 exists.
    const Candidate& top = outcome.candidates[0];
    // "sabay" resolves to kSabay2, its target with frequency 400, not to kSabay with 10.
    EXPECT_EQ(top.text, kS1 + kSabay2);
    ASSERT_EQ(top.segments.size(), 2u);
    EXPECT_EQ(top.segments[0].roman, "sok");
    EXPECT_EQ(top.segments[1].roman, "sabay");
    // The lattice beam carries paths over the separator: [0, 3) then [4, 9).
    const auto paths = search(context, "sok,sabay");
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0].segments[1].start, 4u);
    EXPECT_EQ(paths[0].last_end, 9u);
  }
}

// A one-segment path with the given total in its first part.
DecodePath scored_path(std::string text, std::int32_t total, std::vector<double> confidences,
                       bool from_proposer = false, bool in_lexicon = true) {
  DecodePath p;
  p.parts = {total, 0, 0, 0, 0};
  for (std::size_t i = 0; i < confidences.size(); ++i) {
    SpanCandidate c;
    c.span_text = "s" + std::to_string(i);
    // Only the first segment carries the text, so the joined output is the same however many
    // confidences are passed.
    c.target = i == 0 ? text : "";
    c.confidence = confidences[i];
    // A value unlike any total used below, so a segment score copied from the wrong field would be
    // noticed.
    c.display_score = 77;
    // The flags apply to the first segment only; later ones are lexicon words that no proposer
    // made.
    c.from_proposer = from_proposer && i == 0;
    c.in_lexicon = in_lexicon || i > 0;
    p.segments.push_back(c);
    p.output_words.push_back(c.target);
    p.roman_keys.push_back(c.span_text);
    p.last_tags.push_back(std::nullopt);
  }
  return p;
}

TEST(CandidatesFromPaths, ScoresConfidencesAndFlags) {
  DecoderSettings s;
  // With unit weights a path's total is simply its first part.
  s.weights = {1, 1, 1, 1, 1};
  const auto two =
      candidates_from_paths({scored_path("A", 3000, {0.9, 0.6}), scored_path("B", 1500, {1.0})}, s);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].score, 10000);
  // Scaled against the best total: 1500 / 3000 of 10000 is 5000.
  EXPECT_EQ(two[1].score, 5000);
  // The mean of the segment confidences, (0.9 + 0.6) / 2 = 0.75, on a scale of 10000.
  EXPECT_EQ(two[0].confidence, 7500);
  EXPECT_EQ(two[0].segments.size(), 2u);
  EXPECT_EQ(two[0].segments[0].score, 77);
  EXPECT_EQ(two[0].segments[0].roman, "s0");

  EXPECT_EQ(candidates_from_paths({scored_path("A", -200, {1.0})}, s)[0].score, 0);
  const auto nonpositive =
      candidates_from_paths({scored_path("A", 0, {1.0}), scored_path("B", -5, {1.0})}, s);
  // Without a positive total there is nothing to scale against, so even the leading path gets 0.
  EXPECT_EQ(nonpositive[0].score, 0);
  EXPECT_EQ(nonpositive[1].score, 0);

  // A path without segments has confidence 0 and counts as lexicon-verified.
  const auto empty = candidates_from_paths({scored_path("", 10, {})}, s);
  EXPECT_EQ(empty[0].confidence, 0);
  EXPECT_TRUE(empty[0].lexicon_verified);

  // The same text twice: one candidate, the first's fields, from_model from either.
  const auto merged = candidates_from_paths(
      {scored_path("A", 3000, {0.5}), scored_path("A", 1000, {1.0}, true)}, s);
  ASSERT_EQ(merged.size(), 1u);
  // 0.5 from the first path stays; the duplicate's 1.0 neither replaces it nor is averaged in.
  EXPECT_EQ(merged[0].confidence, 5000);
  EXPECT_TRUE(merged[0].from_model);

  // One proposed segment is enough to set from_model, and one word outside the lexicon is enough
  // to clear lexicon_verified, although the second segment is an ordinary lexicon word.
  const auto mixed = candidates_from_paths({scored_path("A", 10, {0.9, 0.9}, true, false)}, s);
  EXPECT_TRUE(mixed[0].from_model);
  EXPECT_FALSE(mixed[0].lexicon_verified);
}

}  // namespace
}  // namespace lotrevan
