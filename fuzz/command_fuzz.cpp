// Feeds arbitrary lines to the command decoder. Besides not crashing, every
// decoded command must survive being written out again and decoded back, and
// every error position must lie within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "bridge/src/command.h"
#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "common/src/utf8.h"

namespace {

using lotrevan::BridgeCommand;
using lotrevan::JsonWriter;

const char* mode_name(lotrevan::InputMode mode) {
  // There is no default label, so a compiler that checks enum switches can report a mode that was
  // added but not handled.
  switch (mode) {
    case lotrevan::InputMode::Roman:
      return "roman";
    case lotrevan::InputMode::Nida:
      return "nida";
    case lotrevan::InputMode::CharPick:
      break;
  }
  return "char_pick";
}

// Writes a command as the one-line JSON object that decode_bridge_command() reads. Alternatives
// without a branch below are written as "cmd" alone, so a new command with fields needs its own
// branch or the fields are lost on the round trip.
std::string encode(const BridgeCommand& command) {
  JsonWriter w;
  w.begin_object();
  // The name is looked up by the index of the active alternative, so it depends on the order of
  // the variant's types.
  w.key("cmd").string_value(lotrevan::bridge_command_name(command.command.index()));
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, BridgeCommand::ProcessKeyEvent>) {
          w.key("keyval").uint_value(c.keyval).key("keycode").uint_value(c.keycode);
          w.key("state").uint_value(c.state);
        } else if constexpr (std::is_same_v<T, BridgeCommand::RefineComposition> ||
                             std::is_same_v<T, BridgeCommand::RefreshSegmentedPreview>) {
          w.key("raw_preedit").string_value(c.raw_preedit);
        } else if constexpr (std::is_same_v<T, BridgeCommand::SetInputMode>) {
          w.key("input_mode").string_value(mode_name(c.input_mode));
        } else if constexpr (std::is_same_v<T, BridgeCommand::SetCursorLocation>) {
          w.key("x").int_value(c.x).key("y").int_value(c.y);
          w.key("width").int_value(c.width).key("height").int_value(c.height);
        } else if constexpr (std::is_same_v<T, BridgeCommand::SelectPhrase>) {
          w.key("index").uint_value(c.index);
        }
      },
      command.command);
  w.end_object();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = lotrevan::decode_bridge_command(text);
  if (!result) {
    const auto& e = result.error();
    if (e.message.empty()) std::abort();
    if (e.line == 0 && e.column != 0) std::abort();
    // No line is longer than the whole text, which makes its size an upper bound for the column.
    if (e.line != 0 && e.column > size) std::abort();
  } else {
    // A line that decodes is one well-formed JSON value.
    lotrevan::JsonReader document(text);
    if (!document.skip_value() || !document.end_document()) std::abort();
    const std::string again = encode(*result);
    const auto back = lotrevan::decode_bridge_command(again);
    // Compares commands and not text, since spacing or key order in the input may differ from what
    // encode() writes.
    if (!back || !(*back == *result)) std::abort();
  }
  // Runs whether or not the line decoded. Only valid UTF-8 is expected to come back byte for byte
  // from quoting and reading.
  if (lotrevan::is_valid_utf8(text)) {
    std::string quoted;
    lotrevan::append_json_string(quoted, text);
    lotrevan::JsonReader reader(quoted);
    auto token = reader.read_token();
    if (!token || token->string != text || !reader.end_document()) std::abort();
  }
  return 0;
}
