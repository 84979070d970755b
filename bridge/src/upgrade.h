#pragma once

#include <chrono>

#include "bridge/src/bridge_state.h"

namespace lotrevan {

// Takes the warm-up result when it has come, without waiting; a sender gone without a
// result sets `failed`.
void poll_full_warmup(BridgeState& state);

// Installs, parks (while a composition is active) or reports the failure of one result.
void apply_warmup_result(BridgeState& state, WarmupResult result);

// Installs a parked engine once the composition has ended.
void install_parked_engine_if_idle(BridgeState& state);

// Enter in phase_a over a composition of 12 or more characters, while the warm-up runs:
// waits up to `timeout` for the full engine (which is then parked like any other).
void enter_wait_for_full_engine(BridgeState& state,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(5));

inline constexpr std::size_t kEnterWaitMinChars = 12;

}  // namespace lotrevan
