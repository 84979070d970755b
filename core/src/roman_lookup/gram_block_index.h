#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/src/bytes.h"

namespace lotrevan {

struct DictionaryImage;

// The gram keys of a dictionary image cut into blocks of consecutive entries: for each gram key
// and block, the most postings one entry of the block has and where the block's postings lie.
// The fuzzy span lookup sums these maxima into an upper bound of every block's gram hits and
// counts only the blocks that can still make its cut. Derived once from the immutable image.
struct GramBlockIndex {
  static constexpr std::size_t kBlockEntries = 32;

  struct Gram {
    ByteView postings;  // entry ids, ascending, repeats adjacent
    // A list that reaches many blocks has a slot for every block; the others list only the
    // blocks they reach, ascending.
    bool dense = false;
    std::vector<std::uint32_t> blocks;  // sparse only
    std::vector<std::uint8_t> most;     // per block (dense) or per listed block (sparse)
    // Posting index at which each block (dense) or listed block (sparse) starts, and one past
    // the last posting at the end.
    std::vector<std::uint32_t> starts;
    std::uint8_t largest = 0;  // the largest of `most`
    // The postings of each entry, for the longest lists (an eighth of the entries or more),
    // whose blocks are cheaper to add up from these than to walk; empty for the others.
    std::vector<std::uint8_t> counts;
  };

  const std::byte* entries = nullptr;  // the entries section it was built from
  std::size_t entry_count = 0;
  std::size_t block_count = 0;
  std::vector<Gram> grams;  // in the order of the gram keys section
  std::unordered_map<std::string, std::uint32_t> by_text;

  // The gram key equal to `text`, or null.
  const Gram* find(const std::string& text) const {
    auto it = by_text.find(text);
    return it == by_text.end() ? nullptr : &grams[it->second];
  }
  // Whether it was built from this image.
  bool built_from(const DictionaryImage& image) const;
};

// Null when the image's gram keys do not allow it: keys out of order or unreadable, postings
// out of order or past the entries, or an entry listed more than 255 times under one key.
std::shared_ptr<const GramBlockIndex> build_gram_block_index(const DictionaryImage& image);

}  // namespace lotrevan
