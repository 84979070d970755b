#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/src/decoder/decode_types.h"

namespace lotrevan {

// The four engine roles' settings.
inline constexpr DecoderSettings kLiveSettings{
    .max_candidates = 20,
    .legacy_search_limit = 20,
    .wfst_budget_ms = 250,
    .max_span_chars = 6,
    .max_span_lengths = 4,
    .max_entry_refs = 8,
    .max_span_candidates = 2,
    .beam_width = 2,
    .weights = {1, 1, 0, 1, 1},
    .shadow_sample_rate = 10000,
    .min_confidence = 6500,
    .mode = DecoderMode::Shadow,
    .proposer_kind = 0,
    .comparison_log = 0,
    .extended_search = true,
};

// A set that differs from `base` only in its budget and mode.
constexpr DecoderSettings with_budget_and_mode(DecoderSettings base, std::uint64_t budget_ms,
                                               DecoderMode mode) {
  base.wfst_budget_ms = budget_ms;
  base.mode = mode;
  return base;
}

// The visible refiner when LOTREVAN_SPAN_PROPOSALS names no proposer.
inline constexpr DecoderSettings kVisibleRefinerSettings =
    with_budget_and_mode(kLiveSettings, 75, DecoderMode::Hybrid);

inline constexpr DecoderSettings kCommitRefinerSettings{
    .max_candidates = 10,
    .legacy_search_limit = 15,
    .wfst_budget_ms = 150,
    .max_span_chars = 10,
    .max_span_lengths = 10,
    .max_entry_refs = 24,
    .max_span_candidates = 4,
    .beam_width = 6,
    .weights = {1, 1, 1, 1, 1},
    .shadow_sample_rate = 10000,
    .min_confidence = 6500,
    .mode = DecoderMode::Hybrid,
    .proposer_kind = 0,
    .comparison_log = 0,
    .extended_search = false,
};

// Legacy mode: no weighted-span context, so the budget is never used.
inline constexpr DecoderSettings kPhaseASettings =
    with_budget_and_mode(kCommitRefinerSettings, 60000, DecoderMode::Legacy);

// The visible refiner for a given LOTREVAN_SPAN_PROPOSALS value (none when unset): exactly
// "static-test" or "model" name a proposer (mode Shadow, 2000 ms); anything else does not.
DecoderSettings visible_refiner_settings_for(std::optional<std::string_view> span_proposals);

// The same, reading LOTREVAN_SPAN_PROPOSALS now.
DecoderSettings visible_refiner_settings();

}  // namespace lotrevan
