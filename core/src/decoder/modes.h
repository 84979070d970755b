#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/comparison.h"
#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/transliterator.h"

namespace lotrevan {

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

}  // namespace lotrevan
