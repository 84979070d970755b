#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/transliterator.h"

namespace lotrevan {

// How the two decoders' candidate lists relate.
enum class ComparisonOutcome : std::uint8_t {
  Top1Match = 0,
  SameSetDifferentOrder = 1,  // kept for its name; the classification never yields it
  LegacyTopFoundInWfst = 2,
  WfstTopFoundInLegacy = 3,
  WfstEmpty = 4,
  WfstFailed = 5,
  WfstUnavailable = 6,
  OutputMismatch = 7,
};

std::string_view comparison_outcome_name(ComparisonOutcome outcome);

// One decode seen by both decoders (the weighted-span outcome after the gate).
struct DecoderComparison {
  std::optional<std::uint64_t> wfst_elapsed_us;
  std::string input;
  std::vector<std::string> composer_segments;
  std::vector<std::string> literal_pieces;
  std::string remainder;
  std::vector<CandidateSegment> wfst_top_segments;
  std::vector<std::string> wfst_top_spans;
  std::vector<std::string> legacy_top5;
  std::vector<std::string> wfst_top5;
  std::optional<std::string> legacy_failure;
  std::optional<std::string> wfst_failure;
  std::optional<std::string> legacy_top;
  std::optional<std::string> wfst_top;
  std::uint64_t legacy_elapsed_us = 0;
  bool complete = false;
  bool literal_split = false;
  bool legacy_top_in_wfst = false;
  bool wfst_top_in_legacy = false;
  DecoderMode mode = DecoderMode::Legacy;
  ComparisonOutcome outcome = ComparisonOutcome::WfstUnavailable;
};

// The candidate texts of `input` by the engine's mode, best first, at most max_candidates.
// `clock` drives the weighted-span decoder's budget (the steady clock by default).
std::vector<std::string> decode_by_mode(const Transliterator& engine, std::string_view input,
                                        const UserHistory& history, DecodeClock clock = {});

// Candidates with segments: the weighted-span ones when they pass the gate, then the accepted
// legacy ones that are not repeats; at most max_candidates.
std::vector<Candidate> hybrid_decode(const Transliterator& engine, std::string_view input,
                                     const UserHistory& history, DecodeClock clock = {});

// decode_by_mode's texts and hybrid_decode's candidates of one input, from one run of the
// composer and each decoder: what a keystroke shows needs both.
struct ModeAndPhraseDecode {
  std::vector<std::string> texts;
  std::vector<Candidate> phrases;
};
ModeAndPhraseDecode decode_texts_and_phrases(const Transliterator& engine, std::string_view input,
                                             const UserHistory& history, DecodeClock clock = {});

// Both decoders' view of `input`; writes nothing.
DecoderComparison decode_with_comparison(const Transliterator& engine, std::string_view input,
                                         const UserHistory& history, DecodeClock clock = {});

DecoderComparison build_decoder_comparison(DecoderMode mode, std::string_view input,
                                           const Composition& composition,
                                           const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst);

// Turns a slow or unconfident weighted-span outcome into a failure; an outcome that already
// failed passes unchanged. Candidates are kept either way.
void apply_gate(DecodeOutcome& outcome, const DecoderSettings& settings);

// The texts of at most the first five candidates.
std::vector<std::string> top_candidate_texts(const std::vector<Candidate>& candidates);

// "empty_result", "low_confidence" or "timeout".
std::string_view failure_reason_text(DecodeFailure failure);

// Tabs, line feeds and carriage returns become spaces.
std::string sanitize_control_whitespace(std::string_view text);

// FNV-1a 64 of the bytes, the sampling hash.
std::uint64_t fnv1a_64(std::string_view bytes);

// Whether decode_by_mode samples `input` for the comparison.
bool sampled_for_comparison(const DecoderSettings& settings, std::string_view input);

// The comparison's 19 tab-separated fields and a line feed.
std::string comparison_line(const DecoderComparison& comparison);

// decode_by_mode's choice by mode (before the tail rule), cut to max_candidates: the legacy
// texts, the usable weighted-span texts (Wfst), or both merged without repeated texts (Hybrid).
std::vector<std::string> choose_mode_texts(DecoderMode mode, const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst,
                                           std::uint64_t max_candidates);

// Keeps a raw romanized input that the legacy decoder put last at the end of the list.
void apply_raw_input_tail(std::vector<std::string>& texts, std::string_view input,
                          const std::vector<Candidate>& legacy, std::uint64_t max_candidates);

// hybrid_decode's list: the usable weighted-span candidates, then the accepted legacy ones
// that do not repeat a listed candidate's text and segments; at most max_candidates.
std::vector<Candidate> merge_phrase_candidates(const std::optional<DecodeOutcome>& wfst,
                                               const std::vector<Candidate>& legacy,
                                               std::string_view input,
                                               std::uint64_t max_candidates);

}  // namespace lotrevan
