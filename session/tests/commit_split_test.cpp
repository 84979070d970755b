/*
 * Checks when a committed text may be split into pieces, when a background refinement job may be
 * made, and when a phrase list holds a single Khmer phrase from the model. The split rule is
 * tested twice: on hand-built decoder results, which isolate each condition, and through real
 * engines, which show that decoder mode and confidence reach the same decision. The job test
 * changes session fields row by row and checks what the job carries away.
 */
#include "session/src/commit_split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/decoder/settings_presets.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;

const std::string kSok = "\u179F\u17BB\u1781";
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";
using Pieces = std::optional<std::vector<std::string>>;

// Sets just the two fields these cases vary; the rest of the comparison keeps its defaults.
DecoderComparison comparison_of(std::vector<CandidateSegment> segments,
                                std::optional<std::string> failure = std::nullopt) {
  DecoderComparison comparison;
  comparison.wfst_top_segments = std::move(segments);
  comparison.wfst_failure = std::move(failure);
  return comparison;
}

// A split needs two or more segments, no failure, and romanized inputs that join to exactly
// "soksabay", letter case included. Where the cut falls does not matter: "so" and "ksabay" pass as
// well. One empty output is kept as an empty piece, but if all are empty there is no split.
TEST(CommitSplitDecision, ExactCoverOfTwoOrMoreSegments) {
  const struct {
    const char* name;
    std::vector<CandidateSegment> segments;
    std::optional<std::string> failure;
    Pieces pieces;
  } kCases[] = {
      {"two segments", {{"sok", kSok, 1}, {"sabay", kSabay, 1}}, {}, std::vector{kSok, kSabay}},
      {"one segment", {{"soksabay", kSok + kSabay, 1}}, {}, std::nullopt},
      {"no segment", {}, {}, std::nullopt},
      {"a character more", {{"sok", kSok, 1}, {"sabayx", kSabay, 1}}, {}, std::nullopt},
      {"a character less", {{"sok", kSok, 1}, {"saba", kSabay, 1}}, {}, std::nullopt},
      {"letter case", {{"Sok", kSok, 1}, {"sabay", kSabay, 1}}, {}, std::nullopt},
      {"split elsewhere", {{"so", kSok, 1}, {"ksabay", kSabay, 1}}, {}, std::vector{kSok, kSabay}},
      {"timeout", {{"sok", kSok, 1}, {"sabay", kSabay, 1}}, "timeout", std::nullopt},
      {"low confidence", {{"sok", kSok, 1}, {"sabay", kSabay, 1}}, "low_confidence", std::nullopt},
      {"all texts empty", {{"sok", "", 1}, {"sabay", "", 1}}, {}, std::nullopt},
      {"one text empty",
       {{"sok", "", 1}, {"sabay", kSabay, 1}},
       {},
       std::vector<std::string>{"", kSabay}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(commit_split_from_comparison(comparison_of(c.segments, c.failure), "soksabay"),
              c.pieces)
        << c.name;
  }
}

class CommitSplit : public ::testing::Test {
 protected:
  // The fixture comes first because engine() reads its lexicon and composer. The session's live
  // engine is Legacy, while each split case passes in an engine of its own.
  void SetUp() override {
    fixture = testing_fixture::make_decoder_fixture({{"sok", kSok, 100}, {"sabay", kSabay, 50}});
    SessionBundle bundle;
    bundle.live = engine(DecoderMode::Legacy);
    session = Session::create(std::move(bundle));
  }
  // Starts from the commit refiner's settings and overrides two of them, so a case differs from
  // the usual refiner only in mode and minimum confidence.
  Transliterator engine(DecoderMode mode, std::uint16_t min_confidence = 6500) {
    DecoderSettings settings = kCommitRefinerSettings;
    settings.mode = mode;
    settings.min_confidence = min_confidence;
    return Transliterator::create(fixture->lexicon, fixture->composer, settings);
  }
  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  Session session;
};

// The first three rows use the same text, so their results differ only through the engine: Hybrid
// splits it, Legacy does not, and raising the minimum confidence from 6500 to 10001 stops the
// split. The other rows keep the working engine and change the text instead.
TEST_F(CommitSplit, ThroughTheEngine) {
  const struct {
    const char* name;
    DecoderMode mode;
    std::uint16_t min_confidence;
    std::string text;
    Pieces pieces;
  } kCases[] = {
      {"hybrid", DecoderMode::Hybrid, 6500, "soksabay", std::vector{kSok, kSabay}},
      {"legacy never splits", DecoderMode::Legacy, 6500, "soksabay", std::nullopt},
      {"gate failure", DecoderMode::Hybrid, 10001, "soksabay", std::nullopt},
      {"an apostrophe", DecoderMode::Hybrid, 6500, "sok'sabay", std::nullopt},
      {"one word", DecoderMode::Hybrid, 6500, "sok", std::nullopt},
      {"punctuation", DecoderMode::Hybrid, 6500, ".", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(split_commit_by_spans(session, engine(c.mode, c.min_confidence), c.text), c.pieces)
        << c.name;
  }
}

// Each refused row departs from the accepted "eager" row in one condition, so a wrong result
// points at one guard. The text must equal the raw input exactly: "sok " with a final space gets
// no job for "sok".
TEST_F(CommitSplit, RefinementJobGuards) {
  // Shared, so that the test can check by pointer that the job holds this very engine and not
  // another one.
  const auto refiner = std::make_shared<const Transliterator>(engine(DecoderMode::Hybrid));
  const struct {
    const char* name;
    PreviewMode mode;
    bool editing;
    std::string raw;
    std::string text;
    bool moved;
    bool has_refiner;
    bool job;
  } kCases[] = {
      {"deferred without a preview", PreviewMode::Deferred, false, "sok", "sok", false, true, true},
      {"eager", PreviewMode::Eager, false, "sok", "sok", false, true, true},
      {"preview off", PreviewMode::Off, false, "sok", "sok", false, true, false},
      {"editing", PreviewMode::Eager, true, "sok", "sok", false, true, false},
      {"empty input", PreviewMode::Eager, false, "", "", false, true, false},
      {"another text", PreviewMode::Eager, false, "sok", "sok ", false, true, false},
      {"selection moved", PreviewMode::Eager, false, "sok", "sok", true, true, false},
      {"no visible refiner", PreviewMode::Eager, false, "sok", "sok", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    session.preview_mode = c.mode;
    // A default edit state is enough, since its mere presence is what blocks the job.
    session.segment_edit =
        c.editing ? std::optional<SegmentEditState>(SegmentEditState{}) : std::nullopt;
    session.raw_input = c.raw;
    session.selection_moved = c.moved;
    session.visible_refiner = c.has_refiner ? refiner : nullptr;
    // Set again in every round, because a round that gets a job leaves the count at 4.
    session.history = {{kSok, 3}};
    auto job = session.make_refinement_job(c.text);
    // A mismatch ends the whole test here; rows that rightly get no job move on to the next one.
    ASSERT_EQ(job.has_value(), c.job);
    if (!job) continue;
    EXPECT_EQ(job->text, c.raw);
    EXPECT_EQ(job->refiner, refiner);
    session.history[kSok] = 4;  // the job keeps its own copy
    EXPECT_EQ(job->history, (UserHistory{{kSok, 3}}));
  }
}

// One phrase must meet every condition by itself: exactly one segment, from the model, and at
// least one character of the Khmer block. Latin letters beside it do no harm, as "x" before a
// Khmer word shows. Khmer Symbols do not count here, though collapsing spaces does accept them.
TEST(SingleKhmerModelPhrase, Table) {
  // The segments are left at their defaults, as these cases vary only how many there are.
  auto phrase = [](std::string text, std::size_t segments, bool from_model) {
    return PhraseCandidate{.text = std::move(text),
                           .segments = std::vector<PhraseSegment>(segments),
                           .from_model = from_model,
                           .lexicon_verified = false};
  };
  const struct {
    const char* name;
    std::vector<PhraseCandidate> phrases;
    bool expected;
  } kCases[] = {
      {"empty list", {}, false},
      {"one-segment Khmer model phrase", {phrase(kSok, 1, true)}, true},
      {"after others", {phrase(kSok, 2, true), phrase("x" + kSok, 1, true)}, true},
      {"two segments", {phrase(kSok, 2, true)}, false},
      {"no segment", {phrase(kSok, 0, true)}, false},
      {"Latin text", {phrase("sok", 1, true)}, false},
      {"Khmer Symbols only", {phrase("\u19E0\u19FF", 1, true)}, false},
      {"last Khmer code point", {phrase("\u17FF", 1, true)}, true},
      {"not from the model", {phrase(kSok, 1, false)}, false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(has_single_khmer_model_phrase(c.phrases), c.expected) << c.name;
}

}  // namespace
}  // namespace lotrevan
