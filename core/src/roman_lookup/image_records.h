#pragma once

// The byte layout of the dictionary image's records: their sizes, views of their fields, and
// the appenders the writer builds them with. Readers and the writer go through these; no other
// file knows an offset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/src/bytes.h"

namespace lotrevan {

// Section ids of the dictionary image.
enum SectionId : std::uint32_t {
  kStringRefs = 1,
  kStringData = 2,
  kEntries = 3,
  kExactKeys = 4,
  kExactPostings = 5,
  kAliasKeys = 6,
  kAliasPostings = 7,
  kGramKeys = 8,
  kGramPostings = 9,
  kLegacyRomanKeys = 10,
  kLegacyRomanPostings = 11,
  kLegacyNormalizedKeys = 12,
  kLegacyNormalizedPostings = 13,
  kLegacyTargetKeys = 14,
  kLegacyTargetPostings = 15,
  kLegacyPrefixKeys = 16,
  kLegacyPrefixPostings = 17,
  kLegacyTargetFrequencies = 18,
  kEntryAliasRefs = 19,
  kEntryAliasPostings = 20,
  kWordUnigrams = 21,
  kWordBigrams = 22,
  kCorpusWordUnigrams = 23,
  kCorpusWordBigrams = 24,
  kCorpusSurfaceUnigrams = 25,
  kTagUnigrams = 26,
  kTagBigrams = 27,
  kComposerNodes = 28,
  kComposerEdges = 29,
};

inline constexpr std::uint32_t kSectionCount = 29;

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

// Record size of section k (1..kSectionCount), by section id; the string data counts in bytes.
inline constexpr std::size_t section_record_bytes(std::uint32_t k) {
  constexpr std::array<std::size_t, kSectionCount> kBytes = {kStringRefBytes,   1,
                                                             kEntryBytes,       kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kKeyRecordBytes,
                                                             kPostingBytes,     kCountRecordBytes,
                                                             kAliasRefBytes,    kPostingBytes,
                                                             kCountRecordBytes, kPairRecordBytes,
                                                             kCountRecordBytes, kPairRecordBytes,
                                                             kCountRecordBytes, kCountRecordBytes,
                                                             kPairRecordBytes,  kNodeBytes,
                                                             kEdgeBytes};
  return kBytes[k - 1];
}
static_assert(section_record_bytes(kEntries) == kEntryBytes);
static_assert(section_record_bytes(kComposerEdges) == kEdgeBytes);

// A string ref: where the text starts in the string data, and its length in bytes.
struct StringRef {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Ref i of the string refs section, which must hold it.
inline StringRef string_ref(ByteView refs, std::size_t i) {
  const std::byte* p = refs.data() + i * kStringRefBytes;
  return {load_u32_le(p), load_u32_le(p + 4)};
}
inline void append_string_ref(std::vector<std::byte>& out, const StringRef& ref) {
  append_u32_le(out, ref.offset);
  append_u32_le(out, ref.length);
}

// A record of a key section: the key's string id and its run in the postings section.
struct KeyRecord {
  std::uint32_t string_id = 0;
  std::uint32_t first = 0;  // first posting of the run
  std::uint32_t count = 0;  // postings in the run
};

inline void append_key_record(std::vector<std::byte>& out, const KeyRecord& record) {
  append_u32_le(out, record.string_id);
  append_u32_le(out, record.first);
  append_u32_le(out, record.count);
}

// Record i of a key section, which must hold it.
inline KeyRecord key_record(ByteView keys, std::size_t i) {
  const std::byte* p = keys.data() + i * kKeyRecordBytes;
  return {load_u32_le(p), load_u32_le(p + 4), load_u32_le(p + 8)};
}

// The string id at the front of record i of a key or count section.
inline std::uint32_t record_string_id(ByteView records, std::size_t record_bytes, std::size_t i) {
  return load_u32_le(records.data() + i * record_bytes);
}

// A record of a count section (a key's string id and its count) or of a pair-count section.
struct CountRecord {
  std::uint32_t string_id = 0;
  std::uint32_t count = 0;
};
struct PairRecord {
  std::uint32_t first_id = 0;
  std::uint32_t second_id = 0;
  std::uint32_t count = 0;
};

// Record i of a count or pair-count section, which must hold it.
inline CountRecord count_record(ByteView records, std::size_t i) {
  const std::byte* p = records.data() + i * kCountRecordBytes;
  return {load_u32_le(p), load_u32_le(p + 4)};
}
inline PairRecord pair_record(ByteView records, std::size_t i) {
  const std::byte* p = records.data() + i * kPairRecordBytes;
  return {load_u32_le(p), load_u32_le(p + 4), load_u32_le(p + 8)};
}

inline void append_count_record(std::vector<std::byte>& out, const CountRecord& record) {
  append_u32_le(out, record.string_id);
  append_u32_le(out, record.count);
}
inline void append_pair_record(std::vector<std::byte>& out, const PairRecord& record) {
  append_u32_le(out, record.first_id);
  append_u32_le(out, record.second_id);
  append_u32_le(out, record.count);
}

// An entry: string ids of its texts (tags kNoneStringId when absent) and its frequency, in the
// order of the words entry_word_offset numbers.
struct EntryRecord {
  std::uint32_t target = 0;
  std::uint32_t canonical_roman = 0;
  std::uint32_t normalized_key = 0;
  std::uint32_t frequency = 0;
  std::uint32_t frequency_lang = 0;
  std::uint32_t first_tag = 0;
  std::uint32_t last_tag = 0;
};

inline void append_entry_record(std::vector<std::byte>& out, const EntryRecord& entry) {
  for (std::uint32_t word :
       {entry.target, entry.canonical_roman, entry.normalized_key, entry.frequency,
        entry.frequency_lang, entry.first_tag, entry.last_tag}) {
    append_u32_le(out, word);
  }
}

// Entry i of the entries section, which must hold it.
inline EntryRecord entry_record(ByteView entries, std::size_t i) {
  const std::byte* p = entries.data() + i * kEntryBytes;
  return {load_u32_le(p),      load_u32_le(p + 4),  load_u32_le(p + 8), load_u32_le(p + 12),
          load_u32_le(p + 16), load_u32_le(p + 20), load_u32_le(p + 24)};
}

// An entry's run of alias keys in the entry alias postings.
struct AliasRef {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Record i of the entry alias refs section, which must hold it.
inline AliasRef alias_ref(ByteView refs, std::size_t i) {
  const std::byte* p = refs.data() + i * kAliasRefBytes;
  return {load_u32_le(p), load_u32_le(p + 4)};
}
inline void append_alias_ref(std::vector<std::byte>& out, const AliasRef& ref) {
  append_u32_le(out, ref.first);
  append_u32_le(out, ref.count);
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

// A composer node: its run of edges, whether a key ends there (0 or 1), and the highest
// frequency of that key (0 on a node that is not terminal).
struct TrieNodeRecord {
  std::uint32_t first_edge = 0;
  std::uint32_t edge_count = 0;
  std::uint32_t terminal = 0;
  std::uint32_t max_frequency = 0;
};

inline std::size_t trie_node_count(ByteView nodes) { return nodes.size() / kNodeBytes; }

// Node i of the composer nodes section, which must hold it.
inline TrieNodeRecord trie_node(ByteView nodes, std::size_t i) {
  const std::byte* p = nodes.data() + i * kNodeBytes;
  return {load_u32_le(p), load_u32_le(p + 4), load_u32_le(p + 8), load_u32_le(p + 12)};
}
inline void append_trie_node(std::vector<std::byte>& out, const TrieNodeRecord& node) {
  append_u32_le(out, node.first_edge);
  append_u32_le(out, node.edge_count);
  append_u32_le(out, node.terminal);
  append_u32_le(out, node.max_frequency);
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

inline std::size_t trie_edge_count(ByteView edges) { return edges.size() / kEdgeBytes; }

inline void append_trie_edge(std::vector<std::byte>& out, const TrieEdge& edge) {
  append_u32_le(out, edge.character);
  append_u32_le(out, edge.child);
}

// Posting i of a postings run (little-endian u32); the run must hold it.
inline std::uint32_t posting_at(ByteView run, std::size_t i) {
  return load_u32_le(run.data() + kPostingBytes * i);
}
inline std::size_t posting_count(ByteView run) { return run.size() / kPostingBytes; }
inline void append_posting(std::vector<std::byte>& out, std::uint32_t value) {
  append_u32_le(out, value);
}

}  // namespace lotrevan
