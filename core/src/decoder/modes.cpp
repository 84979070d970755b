/*
 * Runs the dictionary decoder and, on request, the weighted-span decoder on one input, then merges
 * their results. The decode operations all start in common_front, which composes the input, runs
 * the decoders and gates the weighted-span outcome. Two kinds of list come from that front: plain
 * texts, through choose_mode_texts and then apply_raw_input_tail, and candidates with segments,
 * through merge_phrase_candidates. A gated outcome keeps its candidates, so code that reads them
 * has to check the failure first. When both lists are wanted, the texts come first, because the
 * phrase merge moves the candidates out.
 */
#include "core/src/decoder/modes.h"

#include <algorithm>
#include <utility>

#include "common/src/stderr_lock.h"
#include "core/src/decoder/legacy.h"
#include "core/src/decoder/modes_detail.h"
#include "core/src/decoder/weighted_span.h"

namespace lotrevan {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
// Sampling rates count in ten-thousandths: a rate of 250 picks inputs whose hash modulo 10000 is
// below 250, about 2.5 percent.
constexpr std::uint64_t kSamplingModulus = 10000;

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
  // The composition has to be filled before the request is built from it, since the legacy decoder
  // reads its segments.
  front.composition = engine.composer->compose(input);
  const DecodeRequest request{input, history, front.composition};
  front.legacy = legacy_decode(*engine.legacy_lexicon, engine.legacy_search_limit, request);
  // An empty wfst therefore means that the decoder did not run, which is distinct from a run that
  // failed.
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
  // Plain range tests keep this independent of the locale, and bytes of multi-byte UTF-8
  // characters fail whether char is signed or not.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool same_segments(const Candidate& a, const Candidate& b) {
  // Equal text split differently is not a repeat, so both splits can be listed. Segment scores
  // play no part in the comparison.
  if (a.text != b.text || a.segments.size() != b.segments.size()) return false;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].roman != b.segments[i].roman || a.segments[i].text != b.segments[i].text) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A raw romanized input that the legacy search put last stays last in the list, so that
// the user can always commit what they typed.
void apply_raw_input_tail(std::vector<std::string>& texts, std::string_view input,
                          const std::vector<Candidate>& legacy, std::uint64_t max_candidates) {
  // Without this return, max_candidates - 1 below would wrap around to a huge size.
  if (max_candidates == 0) return;
  std::string_view raw = input;
  // One trailing space is ignored; a second one stays in raw and fails the word-character test.
  if (raw.ends_with(' ')) raw.remove_suffix(1);
  if (raw.empty() || !std::all_of(raw.begin(), raw.end(), is_ascii_word_char)) return;
  if (legacy.empty() || legacy.back().text != raw) return;
  // Erasing first may free the slot that raw needs. With a limit of five and five texts, one of
  // them raw, nothing else is lost; if raw was not among them, the fifth text gives way to it.
  std::erase(texts, raw);
  if (texts.size() >= max_candidates) texts.resize(static_cast<std::size_t>(max_candidates - 1));
  texts.emplace_back(raw);
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = kFnvOffsetBasis;
  for (char c : bytes) {
    // The cast keeps a negative char from sign-extending into the upper bits of the hash.
    h ^= static_cast<std::uint8_t>(c);
    h *= kFnvPrime;
  }
  return h;
}

bool sampled_for_comparison(const DecoderSettings& settings, std::string_view input) {
  // The decision depends only on the settings and the input's bytes, so the same input is sampled
  // each time or not at all.
  if (settings.mode == DecoderMode::Legacy || settings.comparison_log == 0) return false;
  if (settings.shadow_sample_rate >= kSamplingModulus) return true;
  return settings.shadow_sample_rate > 0 &&
         fnv1a_64(input) % kSamplingModulus < settings.shadow_sample_rate;
}

void apply_gate(DecodeOutcome& outcome, const DecoderSettings& settings) {
  if (outcome.failure) return;
  // The budget is tested first, so an outcome both slow and unconfident reports Timeout.
  if (budget_exceeded(outcome.elapsed_us, settings.wfst_budget_ms)) {
    outcome.failure = DecodeFailure::Timeout;
    return;
  }
  // Only the first candidate is judged. A missing confidence fails, while one equal to the minimum
  // passes.
  if (outcome.candidates.empty() || !outcome.candidates.front().confidence ||
      *outcome.candidates.front().confidence < settings.min_confidence) {
    outcome.failure = DecodeFailure::LowConfidence;
  }
}

std::vector<std::string> choose_mode_texts(DecoderMode mode, const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst,
                                           std::uint64_t max_candidates) {
  std::vector<std::string> texts;
  auto take = [&](const std::vector<Candidate>& candidates, bool skip_repeats) {
    for (const auto& c : candidates) {
      // Testing before each push makes a limit of zero give an empty list and lets a second call
      // continue where the first stopped.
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
      // This is a choice between whole lists: a short weighted-span list is not topped up with
      // legacy texts.
      take(usable(wfst) ? wfst->candidates : legacy.candidates, false);
      break;
    case DecoderMode::Hybrid:
      // With weighted-span texts A, B, legacy texts B, C and a limit of three, the result is A, B,
      // C.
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
    // The comparison uses the accepted form, because a whole-input hit gets its segment only
    // during acceptance.
    const bool repeat = std::any_of(
        list.begin(), list.end(), [&](const Candidate& c) { return same_segments(c, *accepted); });
    if (!repeat) list.push_back(std::move(*accepted));
  }
  if (list.size() > max_candidates) list.resize(static_cast<std::size_t>(max_candidates));
  return list;
}

std::vector<Candidate> merge_phrase_candidates(std::optional<DecodeOutcome>&& wfst,
                                               std::vector<Candidate>&& legacy,
                                               std::string_view input,
                                               std::uint64_t max_candidates) {
  std::vector<Candidate> list;
  if (usable(wfst)) {
    // The cut precedes the reserve so that list.size() is within the limit. With a limit of 5, two
    // candidates here and ten legacy ones, room for 5 is reserved.
    list = std::move(wfst->candidates);
    if (list.size() > max_candidates) list.resize(static_cast<std::size_t>(max_candidates));
  }
  // Room for every legacy candidate the cut lets in, so that taking them moves no candidate.
  list.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(max_candidates, list.size() + legacy.size())));
  for (auto& candidate : legacy) {
    if (list.size() >= max_candidates) break;
    // This may rewrite the candidate's segments even if it then proves a repeat, so the caller
    // must not rely on the legacy list afterwards.
    if (!accept_legacy_candidate_in_place(candidate, input)) continue;
    const bool repeat = std::any_of(
        list.begin(), list.end(), [&](const Candidate& c) { return same_segments(c, candidate); });
    if (!repeat) list.push_back(std::move(candidate));
  }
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
    // Only the value 1 writes the line; sampling itself merely requires a nonzero value.
    if (settings.comparison_log == 1) write_stderr_line(comparison_line(comparison));
  }
  std::vector<std::string> texts =
      choose_mode_texts(settings.mode, front.legacy, front.wfst, settings.max_candidates);
  // The tail rule runs on the finished choice, as it may drop the last text to make room.
  apply_raw_input_tail(texts, input, front.legacy.candidates, settings.max_candidates);
  return texts;
}

}  // namespace

std::vector<std::string> decode_by_mode(const Transliterator& engine, std::string_view input,
                                        const UserHistory& history, DecodeClock clock) {
  const DecoderSettings& settings = engine.settings;
  const bool sampled = sampled_for_comparison(settings, input);
  // Legacy mode is never sampled and so skips the weighted-span decoder; Shadow runs it for
  // sampled inputs alone, without changing the returned texts.
  const bool run_weighted_span =
      settings.mode == DecoderMode::Wfst || settings.mode == DecoderMode::Hybrid || sampled;
  const Front front = common_front(engine, input, history, run_weighted_span, clock);
  return mode_texts(engine, input, front, sampled);
}

ModeAndPhraseDecode decode_texts_and_phrases(const Transliterator& engine, std::string_view input,
                                             const UserHistory& history, DecodeClock clock) {
  // The phrases need the weighted-span outcome in every mode, so it is requested regardless of
  // mode and sampling.
  Front front = common_front(engine, input, history, true, clock);
  ModeAndPhraseDecode result;
  // This must stay ahead of the merge, which moves away the candidates that mode_texts reads.
  result.texts = mode_texts(engine, input, front, sampled_for_comparison(engine.settings, input));
  result.phrases =
      merge_phrase_candidates(std::move(front.wfst), std::move(front.legacy.candidates), input,
                              engine.settings.max_candidates);
  return result;
}

std::vector<Candidate> hybrid_decode(const Transliterator& engine, std::string_view input,
                                     const UserHistory& history, DecodeClock clock) {
  Front front = common_front(engine, input, history, true, clock);
  return merge_phrase_candidates(std::move(front.wfst), std::move(front.legacy.candidates), input,
                                 engine.settings.max_candidates);
}

DecoderComparison decode_with_comparison(const Transliterator& engine, std::string_view input,
                                         const UserHistory& history, DecodeClock clock) {
  // Neither the sampling rate nor the log setting matters here: a comparison is built on each
  // call.
  const Front front = common_front(engine, input, history, true, clock);
  return build_decoder_comparison(engine.settings.mode, input, front.composition, front.legacy,
                                  front.wfst);
}

}  // namespace lotrevan
