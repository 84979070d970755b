#include "core/src/decoder/modes.h"

#include <algorithm>
#include <utility>

#include "common/src/stderr_lock.h"
#include "core/src/decoder/legacy.h"
#include "core/src/decoder/weighted_span.h"

namespace lotrevan {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::uint64_t kSamplingModulus = 10000;
constexpr std::size_t kTopTexts = 5;

// What all three operations start from: the composition, the legacy outcome and, where the
// operation asks for it and the engine has a context, the gated weighted-span outcome.
struct Front {
  Composition composition;
  DecodeOutcome legacy;
  std::optional<DecodeOutcome> wfst;
};

Front common_front(const Transliterator& engine, std::string_view input, const UserHistory& history,
                   bool run_weighted_span, DecodeClock clock) {
  Front front;
  front.composition = engine.composer->compose(input);
  const DecodeRequest request{input, history, front.composition};
  front.legacy = legacy_decode(*engine.legacy_lexicon, engine.legacy_search_limit, request);
  if (run_weighted_span && engine.weighted_span) {
    front.wfst = weighted_span_decode(*engine.weighted_span, request, clock);
    apply_gate(*front.wfst, engine.settings);
  }
  return front;
}

bool usable(const std::optional<DecodeOutcome>& outcome) {
  return outcome && !outcome->failure && !outcome->candidates.empty();
}

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool same_segments(const Candidate& a, const Candidate& b) {
  if (a.text != b.text || a.segments.size() != b.segments.size()) return false;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].roman != b.segments[i].roman || a.segments[i].text != b.segments[i].text) {
      return false;
    }
  }
  return true;
}

bool contains_text(const std::vector<Candidate>& candidates, std::string_view text) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const Candidate& c) { return c.text == text; });
}

bool contains(const std::vector<std::string>& texts, const std::optional<std::string>& text) {
  return text && std::find(texts.begin(), texts.end(), *text) != texts.end();
}

ComparisonOutcome classify(const DecodeOutcome& legacy, const std::optional<DecodeOutcome>& wfst) {
  if (!wfst) return ComparisonOutcome::WfstUnavailable;
  if (wfst->failure) return ComparisonOutcome::WfstFailed;
  const auto& l = legacy.candidates;
  const auto& w = wfst->candidates;
  if (l.empty())
    return w.empty() ? ComparisonOutcome::Top1Match : ComparisonOutcome::OutputMismatch;
  if (w.empty()) return ComparisonOutcome::WfstEmpty;
  if (l.front().text == w.front().text) return ComparisonOutcome::Top1Match;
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

// A raw romanized input that the legacy search put last stays last in the list, so that
// the user can always commit what they typed.
void apply_raw_input_tail(std::vector<std::string>& texts, std::string_view input,
                          const std::vector<Candidate>& legacy, std::uint64_t max_candidates) {
  if (max_candidates == 0) return;
  std::string_view raw = input;
  if (raw.ends_with(' ')) raw.remove_suffix(1);
  if (raw.empty() || !std::all_of(raw.begin(), raw.end(), is_ascii_word_char)) return;
  if (legacy.empty() || legacy.back().text != raw) return;
  std::erase(texts, raw);
  if (texts.size() >= max_candidates) texts.resize(static_cast<std::size_t>(max_candidates - 1));
  texts.emplace_back(raw);
}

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

std::string sanitize_control_whitespace(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = kFnvOffsetBasis;
  for (char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= kFnvPrime;
  }
  return h;
}

bool sampled_for_comparison(const DecoderSettings& settings, std::string_view input) {
  if (settings.mode == DecoderMode::Legacy || settings.comparison_log == 0) return false;
  if (settings.shadow_sample_rate >= kSamplingModulus) return true;
  return settings.shadow_sample_rate > 0 &&
         fnv1a_64(input) % kSamplingModulus < settings.shadow_sample_rate;
}

void apply_gate(DecodeOutcome& outcome, const DecoderSettings& settings) {
  if (outcome.failure) return;
  if (budget_exceeded(outcome.elapsed_us, settings.wfst_budget_ms)) {
    outcome.failure = DecodeFailure::Timeout;
    return;
  }
  if (outcome.candidates.empty() || !outcome.candidates.front().confidence ||
      *outcome.candidates.front().confidence < settings.min_confidence) {
    outcome.failure = DecodeFailure::LowConfidence;
  }
}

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
  if (!composition.variants.empty()) {
    for (const auto& segment : composition.variants.front()) {
      if (segment.kind == SegmentKind::Literal) c.literal_pieces.push_back(segment.text);
    }
  }
  c.remainder = composition.remainder;
  if (wfst && !wfst->candidates.empty()) {
    c.wfst_top_segments = wfst->candidates.front().segments;
    for (const auto& segment : c.wfst_top_segments) {
      c.wfst_top_spans.push_back(segment.roman + "=>" + segment.text);
    }
  }
  c.legacy_top5 = top_candidate_texts(legacy.candidates);
  if (wfst) c.wfst_top5 = top_candidate_texts(wfst->candidates);
  if (legacy.failure) c.legacy_failure = std::string(failure_reason_text(*legacy.failure));
  if (wfst && wfst->failure) c.wfst_failure = std::string(failure_reason_text(*wfst->failure));
  if (!c.legacy_top5.empty()) c.legacy_top = c.legacy_top5.front();
  if (!c.wfst_top5.empty()) c.wfst_top = c.wfst_top5.front();
  c.legacy_elapsed_us = legacy.elapsed_us;
  c.complete = composition.complete;
  c.literal_split = !c.literal_pieces.empty() && wfst && !wfst->candidates.empty() &&
                    wfst->candidates.front().segments.size() > 1;
  c.legacy_top_in_wfst = contains(c.wfst_top5, c.legacy_top);
  c.wfst_top_in_legacy = contains(c.legacy_top5, c.wfst_top);
  c.mode = mode;
  c.outcome = classify(legacy, wfst);
  return c;
}

std::string comparison_line(const DecoderComparison& c) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? sanitize_control_whitespace(*text) : std::string("-");
  };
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
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += '\t';
    line += fields[i];
  }
  line += '\n';
  return line;
}

std::vector<std::string> choose_mode_texts(DecoderMode mode, const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst,
                                           std::uint64_t max_candidates) {
  std::vector<std::string> texts;
  auto take = [&](const std::vector<Candidate>& candidates, bool skip_repeats) {
    for (const auto& c : candidates) {
      if (texts.size() >= max_candidates) break;
      if (skip_repeats && std::find(texts.begin(), texts.end(), c.text) != texts.end()) continue;
      texts.push_back(c.text);
    }
  };
  switch (mode) {
    case DecoderMode::Legacy:
    case DecoderMode::Shadow:
      take(legacy.candidates, false);
      break;
    case DecoderMode::Wfst:
      take(usable(wfst) ? wfst->candidates : legacy.candidates, false);
      break;
    case DecoderMode::Hybrid:
      if (wfst && !wfst->failure) take(wfst->candidates, true);
      take(legacy.candidates, true);
      break;
  }
  return texts;
}

std::vector<Candidate> merge_phrase_candidates(const std::optional<DecodeOutcome>& wfst,
                                               const std::vector<Candidate>& legacy,
                                               std::string_view input,
                                               std::uint64_t max_candidates) {
  std::vector<Candidate> list;
  if (usable(wfst)) list = wfst->candidates;
  for (const auto& candidate : legacy) {
    if (list.size() >= max_candidates) break;
    auto accepted = accept_legacy_candidate(candidate, input);
    if (!accepted) continue;
    const bool repeat = std::any_of(
        list.begin(), list.end(), [&](const Candidate& c) { return same_segments(c, *accepted); });
    if (!repeat) list.push_back(std::move(*accepted));
  }
  if (list.size() > max_candidates) list.resize(static_cast<std::size_t>(max_candidates));
  return list;
}

namespace {

// decode_by_mode's list from a front that ran the weighted-span decoder whenever the mode or
// the sampling asks for it (it may have run it regardless: Legacy and Shadow ignore it).
std::vector<std::string> mode_texts(const Transliterator& engine, std::string_view input,
                                    const Front& front, bool sampled) {
  const DecoderSettings& settings = engine.settings;
  if (sampled) {
    const DecoderComparison comparison =
        build_decoder_comparison(settings.mode, input, front.composition, front.legacy, front.wfst);
    if (settings.comparison_log == 1) write_stderr_line(comparison_line(comparison));
  }
  std::vector<std::string> texts =
      choose_mode_texts(settings.mode, front.legacy, front.wfst, settings.max_candidates);
  apply_raw_input_tail(texts, input, front.legacy.candidates, settings.max_candidates);
  return texts;
}

}  // namespace

std::vector<std::string> decode_by_mode(const Transliterator& engine, std::string_view input,
                                        const UserHistory& history, DecodeClock clock) {
  const DecoderSettings& settings = engine.settings;
  const bool sampled = sampled_for_comparison(settings, input);
  const bool run_weighted_span =
      settings.mode == DecoderMode::Wfst || settings.mode == DecoderMode::Hybrid || sampled;
  const Front front = common_front(engine, input, history, run_weighted_span, clock);
  return mode_texts(engine, input, front, sampled);
}

ModeAndPhraseDecode decode_texts_and_phrases(const Transliterator& engine, std::string_view input,
                                             const UserHistory& history, DecodeClock clock) {
  const Front front = common_front(engine, input, history, true, clock);
  ModeAndPhraseDecode result;
  result.texts = mode_texts(engine, input, front, sampled_for_comparison(engine.settings, input));
  result.phrases = merge_phrase_candidates(front.wfst, front.legacy.candidates, input,
                                           engine.settings.max_candidates);
  return result;
}

std::vector<Candidate> hybrid_decode(const Transliterator& engine, std::string_view input,
                                     const UserHistory& history, DecodeClock clock) {
  const Front front = common_front(engine, input, history, true, clock);
  return merge_phrase_candidates(front.wfst, front.legacy.candidates, input,
                                 engine.settings.max_candidates);
}

DecoderComparison decode_with_comparison(const Transliterator& engine, std::string_view input,
                                         const UserHistory& history, DecodeClock clock) {
  const Front front = common_front(engine, input, history, true, clock);
  return build_decoder_comparison(engine.settings.mode, input, front.composition, front.legacy,
                                  front.wfst);
}

}  // namespace lotrevan
