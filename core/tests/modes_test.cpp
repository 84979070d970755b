/*
 * Tests how the results of the legacy decoder and the weighted-span decoder become one candidate
 * list. The first tests feed hand-made outcomes to the single steps: sampling by hash, the gate
 * that marks slow or unsure outcomes as failed, the choice of texts by mode, the raw input at the
 * end of the list and the merging of phrase candidates. The EngineModesTest tests then run whole
 * engines over a two-record lexicon, where a counting proposer shows whether the weighted-span
 * decoder was asked at all.
 */
#include "core/src/decoder/modes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/src/decoder/legacy.h"
#include "core/src/decoder/modes_detail.h"
#include "core/tests/decoder_fixture.h"
#include "core/tests/outcome_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::kKa;
using testing_fixture::kKha;
using testing_fixture::kKo;
using testing_fixture::outcome_of;
using testing_fixture::text_candidate;

TEST(Fnv1a, PublishedCheckValues) {
  // Empty input returns the offset basis unchanged, since there is no byte to mix in.
  EXPECT_EQ(fnv1a_64(""), 14695981039346656037ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(Sampling, RateModeAndSwitch) {
  DecoderSettings s;
  s.mode = DecoderMode::Shadow;
  s.comparison_log = 2;
  struct Case {
    std::uint16_t rate;
    const char* input;
    bool sampled;
  };
  // fnv1a("a") mod 10000 is 1996; the empty input hashes to the offset basis (6037).
  const Case kCases[] = {
      {10000, "a", true}, {65535, "a", true}, {0, "a", false},   {1997, "a", true},
      {1996, "a", false}, {6038, "", true},   {6037, "", false},
  };
  for (const auto& c : kCases) {
    s.shadow_sample_rate = c.rate;
    EXPECT_EQ(sampled_for_comparison(s, c.input), c.sampled) << c.rate << " " << c.input;
  }
  // The full rate is set again so that only the log switch, and after it the mode, can turn
  // sampling off.
  s.shadow_sample_rate = 10000;
  s.comparison_log = 0;
  EXPECT_FALSE(sampled_for_comparison(s, "a"));
  s.comparison_log = 1;
  s.mode = DecoderMode::Legacy;
  EXPECT_FALSE(sampled_for_comparison(s, "a"));
}

TEST(Gate, BudgetBoundary) {
  DecoderSettings s;
  s.wfst_budget_ms = 250;
  s.min_confidence = 0;
  DecodeOutcome o = outcome_of({kKa});
  // The budget of 250 ms is 250000 us, and an outcome exactly on it still passes.
  o.elapsed_us = 250000;
  apply_gate(o, s);
  EXPECT_FALSE(o.failure);
  o.elapsed_us = 250001;
  apply_gate(o, s);
  EXPECT_EQ(o.failure, DecodeFailure::Timeout);
  EXPECT_EQ(o.candidates.size(), 1u);  // kept, only unusable

  // A budget whose microseconds overflow never times out.
  s.wfst_budget_ms = UINT64_MAX / 1000 + 1;
  DecodeOutcome slow = outcome_of({kKa});
  slow.elapsed_us = UINT64_MAX;
  apply_gate(slow, s);
  EXPECT_FALSE(slow.failure);
}

TEST(Gate, ConfidenceBoundary) {
  DecoderSettings s;
  s.wfst_budget_ms = 250;
  s.min_confidence = 6500;
  struct Case {
    std::optional<std::uint16_t> confidence;
    std::uint16_t min_confidence;
    bool passes;
  };
  // A confidence equal to the minimum passes. A candidate without a confidence fails even against
  // 0, so an absent value is not the same as a confidence of 0.
  const Case kCases[] = {
      {6499, 6500, false}, {6500, 6500, true}, {std::nullopt, 0, false}, {0, 0, true}};
  for (const auto& c : kCases) {
    s.min_confidence = c.min_confidence;
    DecodeOutcome o;
    o.candidates.push_back(text_candidate(kKa, c.confidence));
    apply_gate(o, s);
    EXPECT_EQ(!o.failure, c.passes);
    if (!c.passes) {
      EXPECT_EQ(o.failure, DecodeFailure::LowConfidence);
    }
  }
  // The minimum is still 0 from the last case, so an outcome without candidates fails even at the
  // lowest setting.
  DecodeOutcome empty;
  apply_gate(empty, s);
  EXPECT_EQ(empty.failure, DecodeFailure::LowConfidence);
  // The decoder's own failure passes unchanged.
  DecodeOutcome failed = outcome_of({}, DecodeFailure::EmptyResult);
  // This is far over the 250 ms budget, yet the gate doesn't replace the failure with Timeout.
  failed.elapsed_us = 999999999;
  apply_gate(failed, s);
  EXPECT_EQ(failed.failure, DecodeFailure::EmptyResult);
}

TEST(ChooseModeTexts, ByMode) {
  const DecodeOutcome legacy = outcome_of({"W2", "L1", "L2"});
  const std::optional<DecodeOutcome> wfst = outcome_of({"W1", "W2"});
  const std::optional<DecodeOutcome> failed = outcome_of({"W1", "W2"}, DecodeFailure::Timeout);
  const std::optional<DecodeOutcome> none;
  using V = std::vector<std::string>;
  // Hybrid puts the weighted-span texts first and then adds legacy texts not yet listed, so the
  // legacy "W2" is dropped. The maximum cuts the joined list. A failed outcome adds nothing,
  // although its candidates are still there.
  EXPECT_EQ(choose_mode_texts(DecoderMode::Hybrid, legacy, wfst, 20), (V{"W1", "W2", "L1", "L2"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Hybrid, legacy, wfst, 3), (V{"W1", "W2", "L1"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Hybrid, legacy, failed, 20), (V{"W2", "L1", "L2"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Wfst, legacy, wfst, 20), (V{"W1", "W2"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Wfst, legacy, failed, 20), (V{"W2", "L1", "L2"}));
  // In Wfst mode an outcome without a failure but also without candidates falls back to the legacy
  // texts.
  EXPECT_EQ(choose_mode_texts(DecoderMode::Wfst, legacy, outcome_of({}), 20),
            (V{"W2", "L1", "L2"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Wfst, legacy, none, 2), (V{"W2", "L1"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Shadow, legacy, wfst, 20), (V{"W2", "L1", "L2"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Legacy, legacy, none, 0), V{});
  // Legacy and Wfst keep repeated texts; Hybrid drops them.
  const DecodeOutcome repeats = outcome_of({"A", "A", "B"});
  EXPECT_EQ(choose_mode_texts(DecoderMode::Shadow, repeats, none, 20), (V{"A", "A", "B"}));
  EXPECT_EQ(choose_mode_texts(DecoderMode::Hybrid, repeats, none, 20), (V{"A", "B"}));
}

TEST(RawInputTail, Rule) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V texts;
    const char* input;
    std::vector<std::string> legacy;
    std::uint64_t max;
    V expected;
  };
  // The input without its trailing space goes to the end of the list if it consists of ASCII
  // letters, digits and underscores and is also the last legacy text. The maximum still holds:
  // with all three places taken, "W3" makes way for "ka". An input of one space leaves nothing to
  // add, even where the last legacy text is empty too.
  const Case kCases[] = {
      {"trailing space dropped, one slot", {"ka"}, "ka ", {kKa, "ka"}, 1, {"ka"}},
      {"moved to the end", {"ka", kKa}, "ka", {"ka", kKa, "ka"}, 20, {kKa, "ka"}},
      {"full list gives up its last", {"W1", "W2", "W3"}, "ka", {kKa, "ka"}, 3, {"W1", "W2", "ka"}},
      {"space inside", {kKa}, "k a", {kKa, "k a"}, 20, {kKa}},
      {"letter outside ASCII", {kKa}, "k\u00e0", {kKa, "k\u00e0"}, 20, {kKa}},
      {"last legacy is another text", {kKa, "ka"}, "ka", {"ka", kKa}, 20, {kKa, "ka"}},
      {"digits and underscore", {kKa}, "a_1", {"a_1"}, 20, {kKa, "a_1"}},
      {"only a space", {kKa}, " ", {kKa, ""}, 20, {kKa}},
      {"no candidates", {}, "ka", {"ka"}, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    V texts = c.texts;
    std::vector<Candidate> legacy;
    for (const auto& t : c.legacy) legacy.push_back(text_candidate(t));
    apply_raw_input_tail(texts, c.input, legacy, c.max);
    EXPECT_EQ(texts, c.expected);
  }
}

Candidate segmented(std::string text, std::vector<std::pair<std::string, std::string>> pieces) {
  Candidate c = text_candidate(std::move(text));
  for (auto& [roman, khmer] : pieces) c.segments.push_back({roman, khmer, 10000});
  return c;
}

TEST(MergePhraseCandidates, RepeatsNeedSameSegments) {
  std::optional<DecodeOutcome> wfst = DecodeOutcome{};
  wfst->candidates = {segmented(kKa + kKha, {{"ka", kKa}, {"kha", kKha}})};
  const std::vector<Candidate> legacy = {
      segmented(kKa + kKha, {{"ka", kKa}, {"kha", kKha}}),  // a repeat: dropped
      segmented(kKa + kKha, {{"kak", kKa}, {"ha", kKha}}),  // other split: kept
      text_candidate("kakha"),                              // equals the input: rejected
      text_candidate("?"),                                  // no Khmer letter: rejected
      text_candidate(kKo),                                  // one segment for the whole input
  };
  // The form that moves the candidates gives the same lists.
  auto moved = [&](std::uint64_t max) {
    // The moving form consumes its arguments, so each call gets fresh copies. They are taken from
    // wfst as it is at that moment, so the last call sees the failure set further down.
    auto given_wfst = wfst;
    auto given_legacy = legacy;
    return merge_phrase_candidates(std::move(given_wfst), std::move(given_legacy), "kakha", max);
  };
  const auto list = merge_phrase_candidates(wfst, legacy, "kakha", 20);
  EXPECT_EQ(moved(20), list);
  // The three are the weighted-span candidate, the other split and kKo. Equal text alone doesn't
  // make a repeat, so the split into kak and ha stays beside the one into ka and kha.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].segments[0].roman, "kak");
  EXPECT_EQ(list[2].text, kKo);
  ASSERT_EQ(list[2].segments.size(), 1u);
  EXPECT_EQ(list[2].segments[0].roman, "kakha");
  EXPECT_EQ(list[2].segments[0].score, 10000);

  EXPECT_EQ(merge_phrase_candidates(wfst, legacy, "kakha", 1).size(), 1u);
  EXPECT_EQ(moved(1), merge_phrase_candidates(wfst, legacy, "kakha", 1));
  // A failed weighted-span outcome contributes nothing.
  wfst->failure = DecodeFailure::LowConfidence;
  // Three again, but made up differently: without the weighted-span candidate the first legacy one
  // is no longer a repeat and is kept.
  EXPECT_EQ(merge_phrase_candidates(wfst, legacy, "kakha", 20).size(), 3u);
  EXPECT_EQ(moved(20), merge_phrase_candidates(wfst, legacy, "kakha", 20));
}

// Counts how often the weighted-span decoder asks it anything.
class CountingProposer final : public SpanProposer {
 public:
  std::vector<std::uint64_t> propose_span_ends(std::string_view, std::uint64_t,
                                               std::span<const char32_t>) const override {
    // The empty answer proposes nothing, so the count is the only thing this class adds to a
    // decode.
    ++calls;
    return {};
  }
  std::vector<SpanProposal> propose_candidates(const SpanRequest&) const override {
    ++calls;
    return {};
  }
  // It is mutable because the overridden methods are const.
  mutable std::atomic<int> calls{0};
};

// Each test gets a new proposer, so its count starts at 0. Engines made within one test share that
// proposer and add to the same count.
class EngineModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageInput input;
    input.records = {{"sok", "\u179F\u17BB\u1781", 100}, {"sabay", "\u179F\u1794\u17B6\u1799", 10}};
    fixture = testing_fixture::make_decoder_fixture(input, true);
  }

  Transliterator engine(DecoderMode mode, std::uint8_t comparison_log = 0) {
    DecoderSettings s = kLiveSettings;
    s.mode = mode;
    s.comparison_log = comparison_log;
    Transliterator t = Transliterator::create(fixture->lexicon, fixture->composer, s);
    // A Legacy engine has no weighted-span decoder, so there is nowhere to put the proposer.
    if (t.weighted_span) t.weighted_span->proposer = proposer;
    return t;
  }

  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  std::shared_ptr<CountingProposer> proposer = std::make_shared<CountingProposer>();
  UserHistory history;
};

// Takes the first max texts and keeps repeats, as Shadow mode does before the raw input is placed
// at the end.
std::vector<std::string> top_legacy_texts(const DecodeOutcome& legacy, std::uint64_t max) {
  std::vector<std::string> texts;
  for (const auto& c : legacy.candidates) {
    if (texts.size() < max) texts.push_back(c.text);
  }
  return texts;
}

TEST_F(EngineModesTest, ShadowWithoutComparisonRunsOnlyTheLegacyDecoder) {
  const Transliterator shadow = engine(DecoderMode::Shadow);
  const auto texts = decode_by_mode(shadow, "soksabay", history);
  EXPECT_EQ(proposer->calls, 0);
  const Composition composition = fixture->composer->compose("soksabay");
  // Rebuilds the expected list from the same composition, search limit and maximum as the engine.
  // The tail rule below gets the full legacy list, not the shortened one, because it looks at the
  // last legacy text.
  const auto legacy = legacy_decode(*fixture->lexicon, shadow.legacy_search_limit,
                                    DecodeRequest{"soksabay", history, composition});
  std::vector<std::string> expected = top_legacy_texts(legacy, shadow.settings.max_candidates);
  apply_raw_input_tail(expected, "soksabay", legacy.candidates, shadow.settings.max_candidates);
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(texts.back(), "soksabay");  // the raw input closes the list
  // hybrid_decode and the comparison run the weighted-span decoder whatever the mode.
  hybrid_decode(shadow, "soksabay", history);
  EXPECT_GT(proposer->calls, 0);
}

TEST_F(EngineModesTest, SampledComparisonLine) {
  // At 2 the comparison runs but prints nothing; at 1 it also writes a line to stderr. The
  // proposer is checked before the second engine is made, so its calls can only come from the
  // quiet run.
  const Transliterator quiet = engine(DecoderMode::Shadow, 2);
  ::testing::internal::CaptureStderr();
  decode_by_mode(quiet, "sok", history);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(proposer->calls, 0);  // sampled: the weighted-span decoder ran

  const Transliterator logged = engine(DecoderMode::Shadow, 1);
  ::testing::internal::CaptureStderr();
  decode_by_mode(logged, "sok", history);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("Shadow\tsok\t")) << line;
  // Eighteen tabs separate nineteen fields.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 18);
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST_F(EngineModesTest, LegacyEngineHasNoWeightedSpanOutcome) {
  const Transliterator legacy = engine(DecoderMode::Legacy);
  ASSERT_FALSE(legacy.weighted_span);
  const auto comparison = decode_with_comparison(legacy, "sok", history);
  // The comparison still returns a result without a second decoder: the outcome says why, and the
  // weighted-span fields stay empty or unset.
  EXPECT_EQ(comparison.outcome, ComparisonOutcome::WfstUnavailable);
  EXPECT_FALSE(comparison.wfst_elapsed_us);
  EXPECT_FALSE(comparison.wfst_failure);
  EXPECT_TRUE(comparison.wfst_top_segments.empty());
  EXPECT_TRUE(comparison.wfst_top_spans.empty());
  EXPECT_TRUE(comparison.wfst_top5.empty());
  for (const auto& c : hybrid_decode(legacy, "sok", history)) {
    EXPECT_NE(c.text, "sok");  // accepted legacy candidates only
    EXPECT_FALSE(c.segments.empty());
  }
}

TEST_F(EngineModesTest, HybridPhraseCandidatesLeadWithWeightedSpan) {
  const Transliterator hybrid = engine(DecoderMode::Hybrid);
  const auto candidates = hybrid_decode(hybrid, "soksabay", history);
  ASSERT_FALSE(candidates.empty());
  // The lexicon has no key "soksabay"; this text is the words for sok and sabay joined, as the two
  // segments below confirm.
  EXPECT_EQ(candidates[0].text, "\u179F\u17BB\u1781\u179F\u1794\u17B6\u1799");
  ASSERT_EQ(candidates[0].segments.size(), 2u);
  EXPECT_EQ(candidates[0].segments[0].roman, "sok");
  EXPECT_EQ(candidates[0].segments[1].roman, "sabay");
  EXPECT_LE(candidates.size(), hybrid.settings.max_candidates);
  const auto comparison = decode_with_comparison(hybrid, "soksabay", history);
  EXPECT_FALSE(comparison.wfst_failure);
  EXPECT_EQ(comparison.wfst_top_segments, candidates[0].segments);
  const auto texts = decode_by_mode(hybrid, "soksabay", history);
  EXPECT_EQ(texts.front(), candidates[0].text);
  EXPECT_EQ(texts.back(), "soksabay");
}

TEST_F(EngineModesTest, AnyTextDecodes) {
  std::string tokens;
  for (int i = 0; i < 40; ++i) tokens += "sok sabay ";
  // The inputs range from empty and blank text through invalid UTF-8 to very long words and 80
  // tokens. One literal is written in two parts because the b and a after \xfe would be read as
  // further hex digits.
  const std::string inputs[] = {
      "",
      "   ",
      ".",
      "...,,,",
      std::string("ka\xff\xfe"
                  "bay\xc3"),
      "\t\n\r",
      "\u1780\u17B6 \u17D4",
      "\U0001F600sok",
      std::string(600, 'a'),
      std::string(300, 'k') + " " + std::string(300, 'm'),
      tokens,
  };
  // Legacy is left out because its engine has no weighted_span, which the loop dereferences.
  for (DecoderMode mode : {DecoderMode::Shadow, DecoderMode::Wfst, DecoderMode::Hybrid}) {
    for (bool extended : {true, false}) {
      Transliterator t = engine(mode);
      // The engine and its weighted-span decoder each hold their own settings, so the switch has
      // to be set in both.
      t.settings.extended_search = extended;
      t.weighted_span->settings.extended_search = extended;
      for (const auto& input : inputs) {
        SCOPED_TRACE(input.substr(0, 20));
        EXPECT_LE(decode_by_mode(t, input, history).size(), t.settings.max_candidates);
        EXPECT_LE(hybrid_decode(t, input, history).size(), t.settings.max_candidates);
        const auto comparison = decode_with_comparison(t, input, history);
        EXPECT_EQ(comparison.input, input);
        EXPECT_TRUE(comparison.wfst_elapsed_us.has_value());
      }
    }
  }
}

TEST_F(EngineModesTest, TextsAndPhrasesInOneRunEqualTheTwoSingleDecodes) {
  // A frozen clock keeps the gate's time test out of the comparison.
  const DecodeClock frozen{[](const void*) { return DecodeClock::Instant{}; }, nullptr};
  UserHistory used;
  // Counts the word for sabay three times, so that the decodes are also compared with a history
  // that isn't empty.
  used["\u179F\u1794\u17B6\u1799"] = 3;
  const std::string inputs[] = {"", "sok", "soksabay", "sok,sabay", "sabaysok", "xyz", "."};
  for (DecoderMode mode :
       {DecoderMode::Legacy, DecoderMode::Shadow, DecoderMode::Wfst, DecoderMode::Hybrid}) {
    const Transliterator t = engine(mode);
    for (const UserHistory* h : {&history, &used}) {
      for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        // One combined call must return what the two separate calls return, over 4 modes, 2
        // histories and 7 inputs, which makes 56 combinations.
        const ModeAndPhraseDecode both = decode_texts_and_phrases(t, input, *h, frozen);
        EXPECT_EQ(both.texts, decode_by_mode(t, input, *h, frozen));
        EXPECT_EQ(both.phrases, hybrid_decode(t, input, *h, frozen));
      }
    }
  }
}

}  // namespace
}  // namespace lotrevan
