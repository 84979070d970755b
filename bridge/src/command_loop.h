#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/src/bridge_state.h"
#include "bridge/src/command.h"
#include "bridge/src/response.h"

namespace lotrevan {

// What one input line gave: the answer to write (none for a blank line) and whether the
// loop stops after it.
struct LineOutcome {
  std::optional<std::string> answer;  // JSON text without the line feed
  bool stop = false;
};

// One line as read (its line feed included, when it had one): cuts one LF, then one CR,
// skips blank lines, decodes and runs the command.
LineOutcome handle_line(BridgeState& state, std::string_view line);

// Runs one decoded command through every step and returns its response.
BridgeResponse run_command(BridgeState& state, const BridgeCommand& command);

// The answer to a line that did not decode, or to a read error: ok false, the current
// readiness and snapshot, no timings.
BridgeResponse error_response(const BridgeState& state, std::string error);

// Reads standard input until it ends, a read fails, `shutdown` is answered or an answer
// cannot be written.
void run_command_loop(BridgeState& state);

// The keys before which the deferred preview is built (arrows, keypad Tab and arrows,
// space, the digits and keypad digits 1 to 9).
bool triggers_deferred_preview(std::uint32_t keyval);

}  // namespace lotrevan
