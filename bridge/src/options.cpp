/*
 * Turns the arguments into options in one pass from left to right. Both spellings of the input
 * mode, with a separate value or an equals sign, only fill `value`; one check at the end of the
 * loop body handles them, and a later valid mode replaces an earlier one.
 */
#include "bridge/src/options.h"

#include <optional>
#include <string_view>

#include "bridge/src/progress.h"

namespace lotrevan {
namespace {

constexpr std::string_view kInputModeOption = "--initial-input-mode";

std::optional<InputMode> input_mode_value(std::string_view value) {
  if (value == "roman") return InputMode::Roman;
  if (value == "nida") return InputMode::Nida;
  return std::nullopt;
}

}  // namespace

std::expected<BridgeOptions, std::string> parse_bridge_options(std::span<const std::string> args) {
  BridgeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::optional<std::string_view> value;
    if (arg == kInputModeOption) {
      // Alone as the last argument it has no value and is ignored.
      if (i + 1 == args.size()) break;
      // Takes the next argument whatever it is: in `--initial-input-mode --disable-full-warmup`
      // the flag becomes the value and is reported as invalid.
      value = args[++i];
    } else if (arg.starts_with(kInputModeOption) && arg.size() > kInputModeOption.size() &&
               arg[kInputModeOption.size()] == '=') {
      // Nothing after the equals sign gives an empty value, which is an error and not ignored.
      value = arg.substr(kInputModeOption.size() + 1);
    } else if (arg == "--synchronous-full-startup") {
      options.synchronous_full_startup = true;
    } else if (arg == "--disable-full-warmup") {
      options.disable_full_warmup = true;
    } else if (arg == "--deferred-segmented-preview") {
      options.deferred_segmented_preview = true;
    }
    if (value) {
      auto mode = input_mode_value(*value);
      if (!mode) return std::unexpected(utf8_lossy(*value));
      options.initial_input_mode = *mode;
    }
  }
  return options;
}

}  // namespace lotrevan
