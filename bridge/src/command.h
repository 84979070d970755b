#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "session/src/input_mode.h"

namespace lotrevan {

// One command line of the front end. The variant's index is the command's tag
// (the order of the names in the unknown-command message).
struct BridgeCommand {
  struct ProcessKeyEvent {
    std::uint32_t keyval = 0;
    std::uint32_t keycode = 0;
    std::uint32_t state = 0;
    friend bool operator==(const ProcessKeyEvent&, const ProcessKeyEvent&) = default;
  };
  struct RefineComposition {
    std::string raw_preedit;
    friend bool operator==(const RefineComposition&, const RefineComposition&) = default;
  };
  struct RefreshSegmentedPreview {
    std::string raw_preedit;
    friend bool operator==(const RefreshSegmentedPreview&,
                           const RefreshSegmentedPreview&) = default;
  };
  struct SetInputMode {
    InputMode input_mode = InputMode::Roman;
    friend bool operator==(const SetInputMode&, const SetInputMode&) = default;
  };
  struct ToggleInputMode {
    friend bool operator==(const ToggleInputMode&, const ToggleInputMode&) = default;
  };
  struct FocusIn {
    friend bool operator==(const FocusIn&, const FocusIn&) = default;
  };
  struct FocusOut {
    friend bool operator==(const FocusOut&, const FocusOut&) = default;
  };
  struct Reset {
    friend bool operator==(const Reset&, const Reset&) = default;
  };
  struct Enable {
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct SetCursorLocation {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const SetCursorLocation&, const SetCursorLocation&) = default;
  };
  struct SelectPhrase {
    std::uint64_t index = 0;
    friend bool operator==(const SelectPhrase&, const SelectPhrase&) = default;
  };
  struct Snapshot {
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  struct Shutdown {
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
  };

  using Variant = std::variant<ProcessKeyEvent, RefineComposition, RefreshSegmentedPreview,
                               SetInputMode, ToggleInputMode, FocusIn, FocusOut, Reset, Enable,
                               Disable, SetCursorLocation, SelectPhrase, Snapshot, Shutdown>;
  Variant command;

  friend bool operator==(const BridgeCommand&, const BridgeCommand&) = default;
};

// The "cmd" name of each tag, in tag order.
std::string_view bridge_command_name(std::size_t tag);

// Why a command line did not decode. `line` and `column` are both 0 when the
// message carries no position (faults of the command's fields).
struct CommandDecodeError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message, followed by " at line {} column {}" when it has a position.
  std::string display() const;

  friend bool operator==(const CommandDecodeError&, const CommandDecodeError&) = default;
};

// Decodes one command line (UTF-8, without its line terminator): an object
// whose "cmd" key, anywhere in it, names the command beside its fields, or an
// array of the name followed by the field values in order. Changes nothing
// and keeps nothing beyond the result.
std::expected<BridgeCommand, CommandDecodeError> decode_bridge_command(std::string_view text);

}  // namespace lotrevan
