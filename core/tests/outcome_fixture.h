#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/decoder/decode_types.h"

namespace lotrevan::testing_fixture {

inline const std::string kKa = "\u1780";
inline const std::string kKha = "\u1781";
inline const std::string kKo = "\u1782";

// A candidate with only a text, a full score and a confidence.
inline Candidate text_candidate(std::string text, std::optional<std::uint16_t> confidence = 9000) {
  Candidate c;
  c.text = std::move(text);
  c.score = 10000;
  c.confidence = confidence;
  return c;
}

// A decoder's outcome of text candidates in this order.
inline DecodeOutcome outcome_of(std::vector<std::string> texts,
                                std::optional<DecodeFailure> failure = std::nullopt) {
  DecodeOutcome o;
  for (auto& t : texts) o.candidates.push_back(text_candidate(std::move(t)));
  o.failure = failure;
  return o;
}

}  // namespace lotrevan::testing_fixture
