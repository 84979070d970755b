/*
 * Sets the results of two decoders for the same input side by side and turns them into one log
 * record. `build_decoder_comparison` collects the composer's view of the input, the leading
 * candidates, failures and timings of both sides, and a single outcome from `classify`.
 * `comparison_line` then writes that record as one tab-separated line. The second decoder's result
 * is optional, and its absence is carried through as unset fields.
 */
#include "core/src/decoder/comparison.h"

#include <algorithm>

#include "core/src/decoder/modes_detail.h"

namespace lotrevan {
namespace {

// Limits the texts recorded per side, and with them the reach of the two "top in other" flags.
constexpr std::size_t kTopTexts = 5;

bool contains_text(const std::vector<Candidate>& candidates, std::string_view text) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const Candidate& c) { return c.text == text; });
}

// An unset text counts as not contained, so a side without candidates gives a false flag.
bool contains(const std::vector<std::string>& texts, const std::optional<std::string>& text) {
  return text && std::find(texts.begin(), texts.end(), *text) != texts.end();
}

// The order of the tests decides the result. A missing or failed second decoder is reported before
// its candidates are looked at, so a failure that still carries candidates counts as failed. A
// failure on the legacy side plays no part here; only its candidates do.
ComparisonOutcome classify(const DecodeOutcome& legacy, const std::optional<DecodeOutcome>& wfst) {
  if (!wfst) return ComparisonOutcome::WfstUnavailable;
  if (wfst->failure) return ComparisonOutcome::WfstFailed;
  const auto& l = legacy.candidates;
  const auto& w = wfst->candidates;
  // Two empty lists count as agreement. Past the next two tests both lists are non-empty, which
  // the `front()` calls need.
  if (l.empty())
    return w.empty() ? ComparisonOutcome::Top1Match : ComparisonOutcome::OutputMismatch;
  if (w.empty()) return ComparisonOutcome::WfstEmpty;
  if (l.front().text == w.front().text) return ComparisonOutcome::Top1Match;
  // Both of these searches can succeed at once, and the first one wins: legacy [a, b] against [b,
  // a] is reported as the legacy top found in the other list.
  if (contains_text(w, l.front().text)) return ComparisonOutcome::LegacyTopFoundInWfst;
  if (contains_text(l, w.front().text)) return ComparisonOutcome::WfstTopFoundInLegacy;
  return ComparisonOutcome::OutputMismatch;
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '|';
    out += texts[i];
  }
  return out;
}

std::string_view flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator without a name. The return
// after it covers values outside the enumeration.
std::string_view comparison_outcome_name(ComparisonOutcome outcome) {
  switch (outcome) {
    case ComparisonOutcome::Top1Match:
      return "top1_match";
    case ComparisonOutcome::SameSetDifferentOrder:
      return "same_set_different_order";
    case ComparisonOutcome::LegacyTopFoundInWfst:
      return "legacy_top_found_in_wfst";
    case ComparisonOutcome::WfstTopFoundInLegacy:
      return "wfst_top_found_in_legacy";
    case ComparisonOutcome::WfstEmpty:
      return "wfst_empty";
    case ComparisonOutcome::WfstFailed:
      return "wfst_failed";
    case ComparisonOutcome::WfstUnavailable:
      return "wfst_unavailable";
    case ComparisonOutcome::OutputMismatch:
      return "output_mismatch";
  }
  return "output_mismatch";
}

std::string_view failure_reason_text(DecodeFailure failure) {
  switch (failure) {
    case DecodeFailure::EmptyResult:
      return "empty_result";
    case DecodeFailure::LowConfidence:
      return "low_confidence";
    case DecodeFailure::Timeout:
      return "timeout";
  }
  return "empty_result";
}

// Replaces byte for byte, so the length stays the same. UTF-8 text is not damaged, because the
// bytes of multi-byte characters are all 0x80 or above and cannot equal a tab or line break.
std::string sanitize_control_whitespace(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Keeps the order of the candidates and returns fewer texts when there are fewer candidates.
std::vector<std::string> top_candidate_texts(const std::vector<Candidate>& candidates) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < candidates.size() && i < kTopTexts; ++i) {
    texts.push_back(candidates[i].text);
  }
  return texts;
}

DecoderComparison build_decoder_comparison(DecoderMode mode, std::string_view input,
                                           const Composition& composition,
                                           const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst) {
  DecoderComparison c;
  if (wfst) c.wfst_elapsed_us = wfst->elapsed_us;
  c.input = std::string(input);
  for (const auto& segment : composition.segments) c.composer_segments.push_back(segment.text);
  // Literals occur only inside variants, so they are not found in the segments above. The first
  // variant is the best-ranked one, and the others are ignored.
  if (!composition.variants.empty()) {
    for (const auto& segment : composition.variants.front()) {
      if (segment.kind == SegmentKind::Literal) c.literal_pieces.push_back(segment.text);
    }
  }
  c.remainder = composition.remainder;
  if (wfst && !wfst->candidates.empty()) {
    c.wfst_top_segments = wfst->candidates.front().segments;
    // Each span joins the roman text and the output of one segment of the first candidate, in the
    // form "roman=>text".
    for (const auto& segment : c.wfst_top_segments) {
      c.wfst_top_spans.push_back(segment.roman + "=>" + segment.text);
    }
  }
  c.legacy_top5 = top_candidate_texts(legacy.candidates);
  if (wfst) c.wfst_top5 = top_candidate_texts(wfst->candidates);
  if (legacy.failure) c.legacy_failure = std::string(failure_reason_text(*legacy.failure));
  if (wfst && wfst->failure) c.wfst_failure = std::string(failure_reason_text(*wfst->failure));
  // The first of the top texts is also the first candidate. With no candidates the field stays
  // unset, which the line shows as "-".
  if (!c.legacy_top5.empty()) c.legacy_top = c.legacy_top5.front();
  if (!c.wfst_top5.empty()) c.wfst_top = c.wfst_top5.front();
  c.legacy_elapsed_us = legacy.elapsed_us;
  c.complete = composition.complete;
  // True when the best variant holds a literal and the second decoder's first candidate has more
  // than one segment. It does not check that a segment boundary falls inside the literal.
  c.literal_split = !c.literal_pieces.empty() && wfst && !wfst->candidates.empty() &&
                    wfst->candidates.front().segments.size() > 1;
  // These flags see only the top texts, while `classify` searches the full lists. A legacy top
  // that is the sixth candidate on the other side gives the outcome `LegacyTopFoundInWfst` with
  // this flag false.
  c.legacy_top_in_wfst = contains(c.wfst_top5, c.legacy_top);
  c.wfst_top_in_legacy = contains(c.legacy_top5, c.wfst_top);
  c.mode = mode;
  c.outcome = classify(legacy, wfst);
  return c;
}

// Writes 19 columns without names, so a column is known only by its position; inserting or moving
// one shifts the meaning of those after it. An unset optional becomes "-", whereas an empty list
// or text leaves its column empty.
std::string comparison_line(const DecoderComparison& c) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? sanitize_control_whitespace(*text) : std::string("-");
  };
  // Text that comes from the input or the candidates passes through `sanitize_control_whitespace`,
  // because a tab or line break inside a value would split the column or the record. Numbers,
  // flags and the outcome name cannot contain either.
  const std::string fields[] = {
      sanitize_control_whitespace(decoder_mode_display(c.mode)),
      sanitize_control_whitespace(c.input),
      std::string(comparison_outcome_name(c.outcome)),
      sanitize_control_whitespace(join(c.composer_segments)),
      sanitize_control_whitespace(join(c.literal_pieces)),
      sanitize_control_whitespace(c.remainder),
      std::string(flag(c.complete)),
      std::string(flag(c.literal_split)),
      sanitize_control_whitespace(join(c.wfst_top_spans)),
      std::to_string(c.legacy_elapsed_us),
      c.wfst_elapsed_us ? std::to_string(*c.wfst_elapsed_us) : std::string("-"),
      optional_text(c.legacy_failure),
      optional_text(c.wfst_failure),
      optional_text(c.legacy_top),
      optional_text(c.wfst_top),
      std::string(flag(c.legacy_top_in_wfst)),
      std::string(flag(c.wfst_top_in_legacy)),
      sanitize_control_whitespace(join(c.legacy_top5)),
      sanitize_control_whitespace(join(c.wfst_top5)),
  };
  std::string line;
  // Tabs stand only between columns, 18 in all, and the single line break ends the record, so
  // lines can be appended one after another.
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  line += '\n';
  return line;
}

}  // namespace lotrevan
