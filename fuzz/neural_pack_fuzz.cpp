// Opens arbitrary bytes as a model container with the test key, and also seals
// them as a plaintext first, so that the section split sees every length.
#include <cstddef>
#include <cstdint>
#include <span>

#include "neural/src/model_pack.h"
#include "tools/pack/src/pack_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lotrevan;
  const auto input = std::as_bytes(std::span(data, size));
  (void)read_model_pack(input);
  constexpr std::array<std::byte, kModelPackNonceSize> kNonce{};
  auto sections = read_model_pack(seal_model_pack(input, built_in_container_key(), kNonce));
  if (sections && 12 + sections->config.size() + sections->weights.size() != size) {
    __builtin_trap();
  }
  return 0;
}
