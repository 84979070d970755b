#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_types.h"
#include "core/src/decoder/span_candidate.h"

namespace lotrevan {

// Most entries the proposal cache holds; a new entry past it empties the whole map first.
inline constexpr std::size_t kProposalCacheCapacity = 64;

// The proposer's readings of the span [start, end) of `input` (the normalized whole input),
// through the engine's proposal cache; empty without a proposer or without proposals. The
// cache lock is never held while the proposer runs.
std::vector<SpanCandidate> proposer_span_candidates(const WeightedSpanContext& context,
                                                    std::uint64_t start, std::uint64_t end,
                                                    std::string_view span_text,
                                                    std::string_view input);

// One proposal as a span candidate; none when its target is empty.
std::optional<SpanCandidate> proposal_to_candidate(SpanProposal proposal,
                                                   const WeightedSpanContext& context,
                                                   std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text);

}  // namespace lotrevan
