/*
 * Checks how the outcome of the legacy decoder and an optional outcome of the weighted-span
 * decoder become one comparison record, and how that record prints as a line. A table of small
 * candidate lists covers the classification. Separate tests then cover the five-text limit, the
 * copied fields with the exact tab-separated line, and the text helpers behind that line. The
 * decoders are not run: outcomes come from the fixture or are filled in by hand.
 */
#include "core/src/decoder/comparison.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/decoder/modes_detail.h"
#include "core/tests/outcome_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::kKa;
using testing_fixture::kKha;
using testing_fixture::kKo;
using testing_fixture::outcome_of;
using testing_fixture::text_candidate;

TEST(BuildDecoderComparison, Classification) {
  struct Case {
    const char* name;
    std::vector<std::string> legacy;
    // Absent means the decoder did not run; an empty list means it ran and found nothing. The two
    // give WfstUnavailable and WfstEmpty.
    std::optional<std::vector<std::string>> wfst;
    // Used only when wfst holds a list, since the loop builds no outcome otherwise.
    std::optional<DecodeFailure> wfst_failure;
    ComparisonOutcome expected;
  };
  // Several rows fix which rule wins when more than one fits. "failed" has equal first texts, yet
  // the failure decides. "both empty" counts as a match, not as WfstEmpty. In "swapped" each first
  // text is in the other list, and the legacy one found in the weighted-span list is reported.
  const Case kCases[] = {
      {"not run", {"L1"}, std::nullopt, std::nullopt, ComparisonOutcome::WfstUnavailable},
      {"failed",
       {"L1"},
       std::vector<std::string>{"L1"},
       DecodeFailure::LowConfidence,
       ComparisonOutcome::WfstFailed},
      {"both empty", {}, std::vector<std::string>{}, std::nullopt, ComparisonOutcome::Top1Match},
      {"legacy empty",
       {},
       std::vector<std::string>{"W"},
       std::nullopt,
       ComparisonOutcome::OutputMismatch},
      {"wfst empty",
       {"L1"},
       std::vector<std::string>{},
       std::nullopt,
       ComparisonOutcome::WfstEmpty},
      {"same first",
       {"A", "B"},
       std::vector<std::string>{"A", "C"},
       std::nullopt,
       ComparisonOutcome::Top1Match},
      {"swapped",
       {"L1", "L2"},
       std::vector<std::string>{"L2", "L1"},
       std::nullopt,
       ComparisonOutcome::LegacyTopFoundInWfst},
      {"wfst top in legacy",
       {"L1", "W1"},
       std::vector<std::string>{"W1", "W2"},
       std::nullopt,
       ComparisonOutcome::WfstTopFoundInLegacy},
      {"mismatch",
       {"L1"},
       std::vector<std::string>{"W1"},
       std::nullopt,
       ComparisonOutcome::OutputMismatch},
  };
  // The same empty composition serves each row, so the outcomes differ through the candidate lists
  // and the failure alone.
  const Composition composition;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<DecodeOutcome> wfst;
    if (c.wfst) wfst = outcome_of(*c.wfst, c.wfst_failure);
    const auto cmp =
        build_decoder_comparison(DecoderMode::Shadow, "x", composition, outcome_of(c.legacy), wfst);
    EXPECT_EQ(cmp.outcome, c.expected);
  }
}

TEST(BuildDecoderComparison, FlagsLookAtFiveTextsOnly) {
  // The legacy first text is the weighted-span decoder's sixth.
  const auto cmp =
      build_decoder_comparison(DecoderMode::Hybrid, "x", Composition{}, outcome_of({"L"}),
                               outcome_of({"W1", "W2", "W3", "W4", "W5", "L"}));
  // The outcome searches the whole list and finds "L" in sixth place, while legacy_top_in_wfst
  // looks at the first five and stays false.
  EXPECT_EQ(cmp.outcome, ComparisonOutcome::LegacyTopFoundInWfst);
  EXPECT_FALSE(cmp.legacy_top_in_wfst);
  EXPECT_EQ(cmp.wfst_top5.size(), 5u);
  EXPECT_EQ(cmp.wfst_top, "W1");
  EXPECT_EQ(cmp.legacy_top, "L");
}

TEST(BuildDecoderComparison, FieldsAndLine) {
  Composition composition;
  composition.normalized = "abcdxyz";
  composition.segments = {{"abcd", 0, 4, SegmentKind::Piece}};
  composition.variants = {
      {{"abcd", 0, 4, SegmentKind::Piece}, {"xyz", 4, 7, SegmentKind::Literal}}};
  composition.remainder = "xyz";
  composition.complete = false;

  DecodeOutcome legacy = outcome_of({});
  legacy.failure = DecodeFailure::EmptyResult;
  legacy.elapsed_us = 12;
  DecodeOutcome wfst;
  Candidate top;
  top.text = kKa + kKha;
  top.confidence = 100;
  // The tab inside the second roman text shows where cleaning happens: wfst_top_spans keeps it,
  // and the printed line has a space there.
  top.segments = {{"abcd", kKa, 9000}, {"xy\tz", kKha, 8000}};
  wfst.candidates = {top};
  wfst.failure = DecodeFailure::LowConfidence;
  wfst.elapsed_us = 345;

  const auto cmp =
      build_decoder_comparison(DecoderMode::Shadow, "Abcd\nxyz", composition, legacy, wfst);
  EXPECT_EQ(cmp.outcome, ComparisonOutcome::WfstFailed);
  EXPECT_EQ(cmp.wfst_failure, "low_confidence");
  EXPECT_EQ(cmp.legacy_failure, "empty_result");
  EXPECT_EQ(cmp.wfst_top_segments, top.segments);
  EXPECT_EQ(cmp.wfst_top_spans, (std::vector<std::string>{"abcd=>" + kKa, "xy\tz=>" + kKha}));
  EXPECT_EQ(cmp.literal_pieces, std::vector<std::string>{"xyz"});
  EXPECT_TRUE(cmp.literal_split);
  EXPECT_EQ(cmp.wfst_elapsed_us, 345u);

  // The newline in "Abcd\nxyz" prints as a space too, so the record stays on one line with its
  // columns intact. The legacy side has no candidates: its first text prints as "-", but its list
  // of texts as an empty column.
  const std::string expected = "Shadow\tAbcd xyz\twfst_failed\tabcd\txyz\txyz\t0\t1\tabcd=>" + kKa +
                               "|xy z=>" + kKha + "\t12\t345\tempty_result\tlow_confidence\t-\t" +
                               top.text + "\t0\t0\t\t" + top.text + "\n";
  EXPECT_EQ(comparison_line(cmp), expected);

  // Without a weighted-span outcome its fields are empty or absent.
  const auto bare =
      build_decoder_comparison(DecoderMode::Legacy, "ka", Composition{}, outcome_of({kKa}), {});
  EXPECT_EQ(bare.outcome, ComparisonOutcome::WfstUnavailable);
  EXPECT_FALSE(bare.wfst_elapsed_us);
  EXPECT_FALSE(bare.wfst_failure);
  EXPECT_TRUE(bare.wfst_top_segments.empty());
  // An absent time, failure or first text prints as "-", an empty list as nothing. The legacy time
  // is present and prints as 0, so zero and absent stay distinct.
  EXPECT_EQ(comparison_line(bare), "Legacy\tka\twfst_unavailable\t\t\t\t0\t0\t\t0\t-\t-\t-\t" +
                                       kKa + "\t-\t0\t0\t" + kKa + "\t\n");
}

TEST(Texts, FailureAndSanitize) {
  EXPECT_EQ(failure_reason_text(DecodeFailure::EmptyResult), "empty_result");
  EXPECT_EQ(failure_reason_text(DecodeFailure::LowConfidence), "low_confidence");
  EXPECT_EQ(failure_reason_text(DecodeFailure::Timeout), "timeout");
  // Tab, newline and carriage return each become one space; the vertical tab is kept.
  EXPECT_EQ(sanitize_control_whitespace("a\tb\nc\rd\ve"), "a b c d\ve");
  EXPECT_EQ(comparison_outcome_name(ComparisonOutcome::SameSetDifferentOrder),
            "same_set_different_order");
}

}  // namespace
}  // namespace lotrevan
