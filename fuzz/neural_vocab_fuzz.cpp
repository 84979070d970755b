// Validates arbitrary bytes as a packed vocabulary, then walks what passed:
// nothing may read outside the file, whatever its counts and ranges claim.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "neural/src/packed_vocab.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lotrevan;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  auto vocab = PackedVocab::from_bytes(std::vector<std::byte>(bytes, bytes + size));
  if (!vocab) return 0;
  // A validated file never fails its readers for nodes below the count.
  for (std::uint32_t node = 0; node < vocab->node_count && node < 512; ++node) {
    auto range = vocab->node_edges(node);
    if (!range || !vocab->node_flags(node)) __builtin_trap();
    for (std::uint64_t e = range->first; e < range->second; ++e) {
      if (!vocab->edge_label(e) || !vocab->edge_child(e)) __builtin_trap();
    }
    for (int b = 0; b < 256; b += 17) {
      if (!vocab->child(node, static_cast<std::uint8_t>(b))) __builtin_trap();
    }
  }
  (void)vocab->node_edges(vocab->node_count);
  (void)vocab->node_flags(UINT32_MAX);
  (void)vocab->edge_child(UINT64_MAX);
  const std::string tail(reinterpret_cast<const char*>(data) + (size > 24 ? size - 8 : 0),
                         size > 24 ? 8 : 0);
  (void)vocab->contains(tail);
  (void)vocab->contains("");
  return 0;
}
