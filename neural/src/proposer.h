#pragma once

#include <cstdint>
#include <string_view>

namespace lotrevan {

inline constexpr std::string_view kPelorSource = "pelor-v3";

// A proposal's score from its mean log-probability per token: e^s capped at 1, times 10000
// in f32, rounded half away from zero, saturated to u16; NaN gives 0.
std::uint16_t proposal_score(float score_per_token);

}  // namespace lotrevan
