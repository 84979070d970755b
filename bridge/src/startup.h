#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bridge/src/bridge_state.h"
#include "bridge/src/options.h"
#include "common/src/error.h"

namespace lotrevan {

// Start-up, then the command loop; returns when the loop stops. Ends the process with
// status 2 on an invalid option value or a failed build before the first command.
void run_bridge(std::span<const std::string> args);

// Builds the runner state for `options`: the first-phase engine (and the warm-up thread)
// or, synchronously, the full engine. Ends the process with status 2 when a build fails.
BridgeState start_bridge(const BridgeOptions& options);

// Writes "[startup] <label> t_ms=<ms since the first call>" as one line.
void log_startup_phase(std::string_view label);

// The text of a start-up build error: the operating system's or the reader's message.
std::string display_startup_error(const LexiconDataError& error);

}  // namespace lotrevan
