#pragma once

// The parts of the decode operations and of the comparison, for their tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_types.h"

namespace lotrevan {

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
// The same list from outcomes the caller gives up: their candidates move into it.
std::vector<Candidate> merge_phrase_candidates(std::optional<DecodeOutcome>&& wfst,
                                               std::vector<Candidate>&& legacy,
                                               std::string_view input,
                                               std::uint64_t max_candidates);

}  // namespace lotrevan
