#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "neural/src/neural_error.h"

namespace lotrevan {

// The words the model may spell, as a byte trie read in place from its file:
// "LRVTRI1\0", node count n and edge count e (u32 each), n node records of 8 bytes
// (first edge u32, edge count u16, flags u16: 1 ends a stored word) and e edge
// records of 5 bytes (label byte, child node u32), all little-endian. Node 0 is
// the root; a node's edges are contiguous with strictly increasing labels.
struct PackedVocab {
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kNodeSize = 8;
  static constexpr std::size_t kEdgeSize = 5;
  static constexpr std::uint16_t kWordFlag = 1;

  std::vector<std::byte> bytes;
  std::size_t nodes_offset = kHeaderSize;
  std::size_t edges_offset = kHeaderSize;
  std::uint32_t node_count = 0;
  std::uint32_t edge_count = 0;

  // Validates a whole file's bytes in one pass over nodes and edges.
  static NeuralResult<PackedVocab> from_bytes(std::vector<std::byte> bytes);

  // The node's edges as [start, end) in the edge table.
  NeuralResult<std::pair<std::uint64_t, std::uint64_t>> node_edges(std::uint32_t node) const;

  // Record readers; nothing when the record is not whole inside `bytes`.
  std::optional<std::uint16_t> node_flags(std::uint32_t node) const;
  std::optional<std::uint8_t> edge_label(std::uint64_t edge) const;
  std::optional<std::uint32_t> edge_child(std::uint64_t edge) const;

  // The node reached from `node` by `byte`, by binary search over its edges;
  // nothing when the byte leaves the vocabulary.
  NeuralResult<std::optional<std::uint32_t>> child(std::uint32_t node, std::uint8_t byte) const;
  // Whether the word's bytes walk from the root to a flagged node.
  bool contains(std::string_view word) const;
};

// Reads and validates the vocabulary file.
NeuralResult<PackedVocab> load_packed_vocab(const std::string& path);

}  // namespace lotrevan
