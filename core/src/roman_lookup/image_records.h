#pragma once

// The byte layout of the dictionary image's records: their sizes and views of their fields.
// Readers of the image go through these; no other file knows an offset.

#include <cstddef>
#include <cstdint>

#include "common/src/bytes.h"

namespace lotrevan {

// Record sizes of the sections.
inline constexpr std::size_t kStringRefBytes = 8;
inline constexpr std::size_t kEntryBytes = 28;
inline constexpr std::size_t kKeyRecordBytes = 12;
inline constexpr std::size_t kCountRecordBytes = 8;
inline constexpr std::size_t kPairRecordBytes = 12;
inline constexpr std::size_t kAliasRefBytes = 8;
inline constexpr std::size_t kNodeBytes = 16;
inline constexpr std::size_t kEdgeBytes = 8;
inline constexpr std::size_t kPostingBytes = 4;

// A record of a key section: the key's string id and its run in the postings section.
struct KeyRecord {
  std::uint32_t string_id = 0;
  std::uint32_t first = 0;  // first posting of the run
  std::uint32_t count = 0;  // postings in the run
};

// Record i of a key section, which must hold it.
inline KeyRecord key_record(ByteView keys, std::size_t i) {
  const std::byte* p = keys.data() + i * kKeyRecordBytes;
  return {load_u32_le(p), load_u32_le(p + 4), load_u32_le(p + 8)};
}

// The string id at the front of record i of a key or count section.
inline std::uint32_t record_string_id(ByteView records, std::size_t record_bytes, std::size_t i) {
  return load_u32_le(records.data() + i * record_bytes);
}

// Entries in the entries section.
inline std::size_t entry_record_count(ByteView entries) { return entries.size() / kEntryBytes; }

// Byte offset of word w (0..6) of entry `id` in the entries section.
inline std::size_t entry_word_offset(std::uint64_t id, std::uint32_t w) {
  return static_cast<std::size_t>(id) * kEntryBytes + 4 * static_cast<std::size_t>(w);
}

// Byte offset of field f (0..3) of composer node `node`: its first edge, its edge count, then
// its terminal and max-frequency words.
inline std::uint64_t node_field_offset(std::uint32_t node, std::size_t f) {
  return static_cast<std::uint64_t>(node) * kNodeBytes + 4 * f;
}

// A composer edge: the character it follows and the node it leads to.
struct TrieEdge {
  std::uint32_t character = 0;
  std::uint32_t child = 0;
};

// Whether the edges section holds the run of `count` edges from edge `first`.
inline bool holds_edges(ByteView edges, std::uint32_t first, std::uint32_t count) {
  return (static_cast<std::uint64_t>(first) + count) * kEdgeBytes <= edges.size();
}

// Edge i of the composer edges section, which must hold it.
inline TrieEdge trie_edge(ByteView edges, std::size_t i) {
  const std::byte* p = edges.data() + i * kEdgeBytes;
  return {load_u32_le(p), load_u32_le(p + 4)};
}

// Posting i of a postings run (little-endian u32); the run must hold it.
inline std::uint32_t posting_at(ByteView run, std::size_t i) {
  return load_u32_le(run.data() + kPostingBytes * i);
}
inline std::size_t posting_count(ByteView run) { return run.size() / kPostingBytes; }

}  // namespace lotrevan
