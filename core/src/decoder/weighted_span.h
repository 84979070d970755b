#pragma once

#include <optional>
#include <vector>

#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/decode_path.h"
#include "core/src/decoder/decode_types.h"

namespace lotrevan {

struct DecodeScratch;

// The beam-search decoder over spans of the normalized input. Candidates carry segments,
// scores relative to the best path, mean confidences and the proposer/lexicon flags. Fails
// with EmptyResult (no path) or Timeout (no path and the budget spent). The budget is checked
// during the search whatever the settings; without extended search a spent budget ends it.
DecodeOutcome weighted_span_decode(const WeightedSpanContext& context, const DecodeRequest& request,
                                   DecodeClock clock = {});

// The five-stage path search, best first.
std::vector<DecodePath> search_paths(const WeightedSpanContext& context,
                                     const DecodeRequest& request, const DecodeBudget& budget,
                                     DecodeScratch* scratch = nullptr);

// The lattice stage's completed paths, before they join the other stages': the beam over
// span_lattice's entries, each built when a path first reaches its position. None when the
// budget ran out while an entry was built.
std::optional<std::vector<DecodePath>> lattice_paths(const WeightedSpanContext& context,
                                                     const DecodeRequest& request,
                                                     const DecodeBudget& budget,
                                                     DecodeScratch* scratch = nullptr);
// The same over the whole lattice built first: the direct form, kept as its reference.
std::optional<std::vector<DecodePath>> lattice_paths_direct(const WeightedSpanContext& context,
                                                            const DecodeRequest& request,
                                                            const DecodeBudget& budget,
                                                            DecodeScratch* scratch = nullptr);

// Candidates from ranked paths: scores against the best total, one candidate per text.
std::vector<Candidate> candidates_from_paths(const std::vector<DecodePath>& paths,
                                             const DecoderSettings& settings);

}  // namespace lotrevan
