// Reads arbitrary bytes as a model configuration, through both entry points.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/src/utf8.h"
#include "neural/src/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lotrevan;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_slice = parse_config_slice(std::as_bytes(std::span(data, size)));
  if (is_valid_utf8(text)) {
    // On text both readers follow the same rules.
    auto from_text = parse_config_json(text);
    if (from_text.has_value() != from_slice.has_value()) __builtin_trap();
    if (from_text && !(*from_text == *from_slice)) __builtin_trap();
  }
  if (from_slice) {
    (void)from_slice->num_decoder_layers.value_or(from_slice->num_layers);
  } else {
    (void)from_slice.error().display();
  }
  return 0;
}
