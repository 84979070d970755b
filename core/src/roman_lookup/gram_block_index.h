#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/src/bytes.h"

namespace lotrevan {

struct DictionaryImage;

// The gram keys of a dictionary image cut into blocks of consecutive entries: for each gram key
// and block, the most postings one entry of the block has and where the block's postings lie.
// The fuzzy span lookup sums these maxima into an upper bound of every block's gram hits and
// counts only the blocks that can still make its cut. Derived once from the immutable image.
// The per-gram tables lie in a few shared arrays, so that the index is a handful of allocations.
struct GramBlockIndex {
  static constexpr std::size_t kBlockEntries = 32;
  static constexpr std::uint32_t kNoCounts = UINT32_MAX;
  // Per-entry counts are kept in four bits; a block with a larger count is walked instead.
  static constexpr std::uint8_t kCountCeiling = 15;
  static constexpr std::size_t kCountBytesPerBlock = kBlockEntries / 2;
  // Dense start tables hold 16-bit offsets from one 32-bit start per this many blocks.
  static constexpr std::size_t kStartWindow = 64;

  struct Gram {
    ByteView postings;  // entry ids, ascending, repeats adjacent
    // A list that reaches many blocks has a slot for every block; the others list only the
    // blocks they reach, ascending, in `blocks` from `first_block`.
    bool dense = false;
    // Dense only: its starts are 32-bit (in `starts`) rather than narrow, because some window
    // spans more than 65535 postings.
    bool wide = false;
    std::uint8_t largest = 0;  // the largest of its maxima
    std::uint32_t first = 0;   // its first slot in `most`
    std::uint32_t first_block = 0;
    std::uint32_t listed = 0;  // its slots: listed blocks (sparse) or every block (dense)
    // Its `listed` + 1 starts, the posting index at which each slot's block starts, then one
    // past the last posting: from `first_start` in `starts` (sparse, wide), or in
    // `narrow_starts` offset from `window_starts` at `first_window` (dense, narrow).
    std::uint32_t first_start = 0;
    std::uint32_t first_window = 0;
    // Where its per-entry counts start in `counts`, for the longest dense lists (an eighth of
    // the entries or more), whose blocks are cheaper to add up from these than to walk. Block
    // b's 16 bytes hold entry j of the block in the low nibble of byte j (j < 16) or the high
    // nibble of byte j − 16, kCountCeiling where the count is that or more.
    std::uint32_t counts = kNoCounts;
  };

  const std::byte* entries = nullptr;  // the entries section it was built from
  std::size_t entry_count = 0;
  std::size_t block_count = 0;
  std::vector<Gram> grams;  // in the order of the gram keys section
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint8_t> most;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> window_starts;
  std::vector<std::uint16_t> narrow_starts;
  std::vector<std::uint8_t> counts;
  // Gram numbers + 1 (0: none) of the keys of one or two ASCII bytes, by ascii_slot; the other
  // keys by their text (views into the image's strings).
  std::vector<std::uint32_t> ascii;
  std::unordered_map<std::string_view, std::uint32_t> others;

  // The slot of a key of one or two ASCII bytes in `ascii`, or none.
  static constexpr std::size_t kAsciiSlots = 128 + 128 * 128;
  static std::size_t ascii_slot(std::string_view text) {
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128) {
      return static_cast<unsigned char>(text[0]);
    }
    if (text.size() == 2 && static_cast<unsigned char>(text[0]) < 128 &&
        static_cast<unsigned char>(text[1]) < 128) {
      return 128 + 128 * static_cast<std::size_t>(text[0]) + static_cast<std::size_t>(text[1]);
    }
    return kAsciiSlots;
  }

  // The gram key equal to `text`, or null.
  const Gram* find(std::string_view text) const {
    if (const std::size_t s = ascii_slot(text); s < kAsciiSlots) {
      return ascii[s] == 0 ? nullptr : &grams[ascii[s] - 1];
    }
    auto it = others.find(text);
    return it == others.end() ? nullptr : &grams[it->second];
  }
  // The maxima of a gram's slots.
  const std::uint8_t* most_of(const Gram& g) const { return most.data() + g.first; }
  // The start of a dense gram's block b (b up to block_count).
  std::uint32_t dense_start(const Gram& g, std::size_t b) const {
    if (g.wide) return starts[g.first_start + b];
    return window_starts[g.first_window + b / kStartWindow] + narrow_starts[g.first_start + b];
  }
  // Where the postings of block b lie in the gram's list.
  std::pair<std::uint32_t, std::uint32_t> range(const Gram& g, std::size_t b) const {
    if (g.dense) return {dense_start(g, b), dense_start(g, b + 1)};
    const std::uint32_t* const listed = blocks.data() + g.first_block;
    const std::uint32_t* const end = listed + g.listed;
    const std::uint32_t* it = std::lower_bound(listed, end, static_cast<std::uint32_t>(b));
    if (it == end || *it != b) return {0, 0};
    const auto k = static_cast<std::size_t>(it - listed);
    return {starts[g.first_start + k], starts[g.first_start + k + 1]};
  }
  // Whether it was built from this image.
  bool built_from(const DictionaryImage& image) const;
  // Bytes held on the heap.
  std::size_t heap_bytes() const;
};

// Null when the image's gram keys do not allow it: keys out of order or unreadable, postings
// out of order or past the entries, or an entry listed more than 255 times under one key.
std::shared_ptr<const GramBlockIndex> build_gram_block_index(const DictionaryImage& image);

}  // namespace lotrevan
