#pragma once

#include <expected>
#include <span>
#include <string>

#include "session/src/input_mode.h"

namespace lotrevan {

// The four command-line options.
struct BridgeOptions {
  InputMode initial_input_mode = InputMode::Roman;
  bool synchronous_full_startup = false;
  bool disable_full_warmup = false;
  bool deferred_segmented_preview = false;

  friend bool operator==(const BridgeOptions&, const BridgeOptions&) = default;
};

// Parses the arguments after the program name. The error is the first invalid
// --initial-input-mode value, as written (bytes that are not UTF-8 shown as U+FFFD).
// Unknown arguments, and arguments that are not UTF-8, are ignored.
std::expected<BridgeOptions, std::string> parse_bridge_options(std::span<const std::string> args);

}  // namespace lotrevan
