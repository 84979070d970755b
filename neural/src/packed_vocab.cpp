/*
 * Loads a word list stored as a byte trie and answers lookups straight from the file's bytes, with
 * no nodes built in memory. load_packed_vocab reads the file and from_bytes checks the whole
 * layout once, then keeps the buffer and the two table offsets. Lookups start at node 0: contains
 * calls child for each byte of the word, child searches the range given by node_edges, and
 * node_flags tells whether a word ends there. The readers check bounds again, since the struct's
 * fields are open to change.
 */
#include "neural/src/packed_vocab.h"

#include <bit>
#include <cstring>
#include <utility>

#include "neural/src/file_access.h"

namespace lotrevan {
namespace {

constexpr char kMagic[8] = {'L', 'R', 'V', 'T', 'R', 'I', '1', '\0'};

// Records are unaligned; every field is read by copying its bytes.
template <typename T>
std::optional<T> read_le(const std::vector<std::byte>& bytes, std::uint64_t offset) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum offset + sizeof(T) is
  // formed that could overflow.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, bytes.data() + offset, sizeof(T));
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | raw[i]);
  return value;
}

// Does no bounds check: the caller must know that 4 bytes are there. The copy allows any
// alignment, which edge records of 5 bytes need.
std::uint32_t load_u32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint16_t load_u16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Offset of a record, or nothing when the arithmetic would overflow.
std::optional<std::uint64_t> record_offset(std::uint64_t base, std::uint64_t index,
                                           std::uint64_t size) {
  // Dividing avoids the overflow it tests for. Base 16, index 3 and size 8 pass and give 16 + 24 =
  // 40.
  if (index > (UINT64_MAX - base) / size) return std::nullopt;
  return base + index * size;
}

}  // namespace

NeuralResult<PackedVocab> PackedVocab::from_bytes(std::vector<std::byte> bytes) {
  if (bytes.size() < kHeaderSize) return neural_error("packed vocab header is truncated");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return neural_error("invalid packed vocab magic");
  }
  PackedVocab vocab;
  vocab.node_count = *read_le<std::uint32_t>(bytes, 8);
  vocab.edge_count = *read_le<std::uint32_t>(bytes, 12);
  if (vocab.node_count == 0) return neural_error("packed vocab has no root node");
  // Both counts are below 2^32, so this cannot overflow 64 bits.
  const std::uint64_t expected = kHeaderSize + std::uint64_t{kNodeSize} * vocab.node_count +
                                 std::uint64_t{kEdgeSize} * vocab.edge_count;
  // Two nodes and one edge need exactly 16 + 2 * 8 + 5 = 37 bytes, with the edge table at 32.
  // Longer files are refused as well as shorter ones.
  if (bytes.size() != expected) return neural_error("packed vocab length mismatch");
  vocab.nodes_offset = kHeaderSize;
  vocab.edges_offset = kHeaderSize + std::size_t{kNodeSize} * vocab.node_count;
  vocab.bytes = std::move(bytes);

  // The length is exact, so every node and edge record lies inside the bytes:
  // one pass reads them in place. Checks and messages follow node_edges.
  const auto* data = reinterpret_cast<const unsigned char*>(vocab.bytes.data());
  const unsigned char* edges = data + vocab.edges_offset;
  for (std::uint32_t i = 0; i < vocab.node_count; ++i) {
    const unsigned char* node = data + kHeaderSize + std::size_t{kNodeSize} * i;
    // Held in 64 bits so that adding the count cannot wrap past the check against edge_count.
    const std::uint64_t start = load_u32(node);
    const std::uint64_t end = start + load_u16(node + 4);
    if (end > vocab.edge_count) return neural_error("packed vocab edge range is out of bounds");
    if (load_u16(node + 6) > kWordFlag) {
      return neural_error("packed vocab node " + std::to_string(i) + " has invalid flags");
    }
    // Below every label, so a first edge with label 0 is accepted.
    int previous = -1;
    for (std::uint64_t j = start; j < end; ++j) {
      const unsigned char* edge = edges + kEdgeSize * j;
      if (load_u32(edge + 1) >= vocab.node_count) {
        return neural_error("packed vocab edge child is out of range");
      }
      // Equal labels fail too. child relies on this order for its binary search, and on there
      // being one edge at most for a byte.
      if (static_cast<int>(edge[0]) <= previous) {
        return neural_error("packed vocab node edges are not sorted");
      }
      previous = edge[0];
    }
  }
  return vocab;
}

NeuralResult<std::pair<std::uint64_t, std::uint64_t>> PackedVocab::node_edges(
    std::uint32_t node) const {
  // Node numbers past the table must stop here, since their offset could fall among the edge
  // records and still be readable.
  if (node >= node_count) return neural_error("packed vocab node is out of range");
  const auto offset = record_offset(nodes_offset, node, kNodeSize);
  if (!offset) return neural_error("packed vocab record is truncated");
  const auto first = read_le<std::uint32_t>(bytes, *offset);
  const auto count =
      *offset <= UINT64_MAX - 4 ? read_le<std::uint16_t>(bytes, *offset + 4) : std::nullopt;
  if (!first || !count) return neural_error("packed vocab record is truncated");
  const std::uint64_t start = *first;
  const std::uint64_t end = start + *count;
  if (end > edge_count) return neural_error("packed vocab edge range is out of bounds");
  return std::pair{start, end};
}

// `node` is not compared with node_count, so pass the root or a number that child returned.
std::optional<std::uint16_t> PackedVocab::node_flags(std::uint32_t node) const {
  const auto offset = record_offset(nodes_offset, node, kNodeSize);
  if (!offset || *offset > UINT64_MAX - 6) return std::nullopt;
  return read_le<std::uint16_t>(bytes, *offset + 6);
}

std::optional<std::uint8_t> PackedVocab::edge_label(std::uint64_t edge) const {
  const auto offset = record_offset(edges_offset, edge, kEdgeSize);
  if (!offset) return std::nullopt;
  return read_le<std::uint8_t>(bytes, *offset);
}

std::optional<std::uint32_t> PackedVocab::edge_child(std::uint64_t edge) const {
  const auto offset = record_offset(edges_offset, edge, kEdgeSize);
  if (!offset || *offset > UINT64_MAX - 1) return std::nullopt;
  return read_le<std::uint32_t>(bytes, *offset + 1);
}

// Has three outcomes: an error for a bad node or record, an empty optional when no edge carries
// the byte, and otherwise the child's number.
NeuralResult<std::optional<std::uint32_t>> PackedVocab::child(std::uint32_t node,
                                                              std::uint8_t byte) const {
  auto range = node_edges(node);
  if (!range) return std::unexpected(std::move(range.error()));
  auto [low, high] = *range;
  // Labels strictly increase, so at most one edge matches.
  while (low < high) {
    // With labels 97, 101 and 116 at edges 4 to 6, a search for 116 starts with low 4 and high 7,
    // finds 101 at edge 5, moves low to 6 and matches there.
    const std::uint64_t mid = low + (high - low) / 2;
    const auto label = edge_label(mid);
    if (!label) return neural_error("packed vocab record is truncated");
    if (*label == byte) {
      const auto target = edge_child(mid);
      if (!target) return neural_error("packed vocab record is truncated");
      return std::optional<std::uint32_t>(*target);
    }
    if (*label < byte) {
      low = mid + 1;
    } else {
      // `high` is exclusive, so the edge just tested drops out and the range shrinks on each turn.
      high = mid;
    }
  }
  return std::optional<std::uint32_t>();
}

bool PackedVocab::contains(std::string_view word) const {
  // An empty word takes no step and is judged by the root's own flag.
  std::uint32_t node = 0;
  for (const char c : word) {
    // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed. A character
    // of two UTF-8 bytes takes two steps.
    auto next = child(node, static_cast<std::uint8_t>(c));
    // A read error and a missing edge both count as "not in the vocabulary".
    if (!next || !*next) return false;
    node = **next;
  }
  // Reaching a node is not enough: a mere prefix of a stored word ends on a node without the flag.
  const auto flags = node_flags(node);
  return flags && (*flags & kWordFlag) != 0;
}

// The path is added to read errors alone; layout errors from from_bytes go up as they are.
NeuralResult<PackedVocab> load_packed_vocab(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    return std::unexpected(
        std::move(bytes.error()).context("reading packed vocab " + path_debug_form(path)));
  }
  return PackedVocab::from_bytes(std::move(*bytes));
}

}  // namespace lotrevan
