#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/decode_path.h"
#include "core/src/decoder/decode_types.h"
#include "core/src/decoder/span_candidate.h"

namespace lotrevan {

struct DecodeScratch;

// Entry i: the candidates of the spans starting at character i, best first, capped.
using SpanLattice = std::vector<std::vector<SpanCandidate>>;

// For a composition split into tokens, the positions between them (runs of separators): no
// span holds one, and a path that reaches one goes on from the next token. All false for any
// other composition. One flag per character of `chars`.
std::vector<bool> token_gaps(const Composition& composition, std::u32string_view chars);

// The spans worth decoding at every position of `chars` (the normalized input's characters),
// each decoded with span_candidates. None when the budget ran out while it was built.
std::optional<SpanLattice> span_lattice(const WeightedSpanContext& context,
                                        const Composition& composition, std::u32string_view chars,
                                        const DecodeBudget& budget,
                                        DecodeScratch* scratch = nullptr);

// At most one complete path straight from the composer: along the first variant that tiles
// the input with long-enough segments, or (extended search only) along its long segments
// with the gaps filled.
std::vector<DecodePath> variant_paths(const WeightedSpanContext& context,
                                      const UserHistory& history, const Composition& composition,
                                      std::u32string_view chars, const DecodeBudget& budget,
                                      DecodeScratch* scratch = nullptr);

}  // namespace lotrevan
