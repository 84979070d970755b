#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_types.h"

namespace lotrevan {

// The dictionary-lookup decoder: segment-wise combinations (when the composition qualifies)
// followed by the whole-input fuzzy hits. Never fails; no candidate gives EmptyResult.
DecodeOutcome legacy_decode(const LegacyData& legacy_lexicon, std::uint64_t legacy_search_limit,
                            const DecodeRequest& request);

// Depth-first combination of per-segment words, first list varying slowest, at most 8.
void combine_segment_candidates(const std::vector<std::vector<std::string>>& word_lists,
                                std::size_t depth, std::vector<std::string>& current,
                                std::vector<std::vector<std::string>>& result);

// The filter hybrid decoding applies to legacy candidates; `input` is the caller's raw input.
std::optional<Candidate> accept_legacy_candidate(const Candidate& candidate,
                                                 std::string_view input);

// accept_legacy_candidate on a candidate the caller gives up: false when it is refused,
// otherwise true with `candidate` turned into the accepted form.
bool accept_legacy_candidate_in_place(Candidate& candidate, std::string_view input);

// A copy whose segments are replaced by the single segment {roman, text, 10000}.
Candidate single_segment_candidate(const Candidate& candidate, std::string_view roman);

}  // namespace lotrevan
