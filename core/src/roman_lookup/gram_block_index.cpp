#include "core/src/roman_lookup/gram_block_index.h"

#include <algorithm>
#include <utility>

#include "common/src/text.h"
#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {
namespace {

// A list gets a slot for every block once it reaches more than this share of them, and a count
// for every entry once it has this share of the entries' number of postings.
constexpr std::size_t kDenseShare = 8;

bool has_counts(std::size_t postings, std::size_t entry_count) {
  return postings * kDenseShare >= entry_count;
}

// The listed blocks of one list while it is read: reused from list to list.
struct Listed {
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint8_t> most;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> every;  // a dense list's start of every block
};

// Reads a non-empty list into its listed blocks (and with Counted, its entries' counts), or
// false when it breaks the index's rules. Every posting passes through here once per build, so
// the loop keeps its checks out of its branches and tests them at the end.
template <bool Counted>
bool read_list(ByteView postings, std::size_t entry_count, std::size_t block_count, Listed& listed,
               std::uint8_t* counts) {
  constexpr std::uint32_t B = GramBlockIndex::kBlockEntries;
  const std::size_t n = posting_count(postings);
  const std::byte* const bytes = postings.data();
  // Room for every block a sound list can reach; slot k is the current block's, written on
  // every posting so that a new block costs no branch. A list that reaches more is not sound.
  const std::size_t room = std::min(n, block_count) + 1;
  listed.blocks.resize(room);
  listed.most.resize(room);
  listed.starts.resize(room);
  std::uint32_t* const blocks = listed.blocks.data();
  std::uint32_t* const starts = listed.starts.data();
  std::uint8_t* const most = listed.most.data();
  std::uint32_t previous = load_u32_le(bytes);
  std::uint32_t run = 1;
  std::uint32_t longest = 1;
  std::uint32_t out_of_order = 0;
  std::uint32_t block = previous / B;
  std::uint32_t block_most = 1;
  std::size_t k = 0;
  blocks[0] = block;
  starts[0] = 0;
  auto count = [&](std::uint32_t id) {
    if constexpr (Counted) {
      if (id >= entry_count) return;  // the list is refused at the end
      const std::uint32_t j = id % B;
      // Up to the ceiling; a nibble never carries into its neighbour.
      counts[(id / B) * GramBlockIndex::kCountBytesPerBlock + j % 16] += static_cast<std::uint8_t>(
          (run <= GramBlockIndex::kCountCeiling ? 1u : 0u) << (j < 16 ? 0 : 4));
    }
  };
  count(previous);
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint32_t id = load_u32_le(bytes + kPostingBytes * i);
    out_of_order |= id < previous ? 1u : 0u;
    run = id == previous ? run + 1 : 1;
    count(id);
    const std::uint32_t b = id / B;
    const bool fresh = b != block;
    most[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(block_most, 255));
    k += fresh ? 1 : 0;
    if (k == room) return false;
    blocks[k] = b;
    starts[k] = fresh ? static_cast<std::uint32_t>(i) : starts[k];
    block_most = std::max(fresh ? 0u : block_most, run);
    block = b;
    longest = std::max(longest, run);
    previous = id;
  }
  most[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(block_most, 255));
  listed.blocks.resize(k + 1);
  listed.most.resize(k + 1);
  listed.starts.resize(k + 1);
  // Ascending ids end with the largest.
  return out_of_order == 0 && previous < entry_count && longest <= UINT8_MAX;
}

// The blocks of one sorted posting list, or false when the list breaks the index's rules.
bool fill_gram(GramBlockIndex& index, GramBlockIndex::Gram& gram, Listed& listed) {
  using Index = GramBlockIndex;
  const std::size_t entry_count = index.entry_count;
  const std::size_t block_count = index.block_count;
  const std::size_t n = posting_count(gram.postings);
  if (n > UINT32_MAX) return false;
  // Counts are written as the list is read and given back if the list turns out sparse.
  const std::size_t counts_at = index.counts.size();
  std::uint8_t* counts = nullptr;
  if (has_counts(n, entry_count)) {
    index.counts.resize(counts_at + block_count * Index::kCountBytesPerBlock, 0);
    counts = index.counts.data() + counts_at;
  }
  // First the listed blocks, their maxima and starts.
  if (n == 0) {
    listed.blocks.clear();
    listed.most.clear();
    listed.starts.clear();
  } else if (!(counts
                   ? read_list<true>(gram.postings, entry_count, block_count, listed, counts)
                   : read_list<false>(gram.postings, entry_count, block_count, listed, nullptr))) {
    return false;
  }
  listed.starts.push_back(static_cast<std::uint32_t>(n));
  std::uint8_t largest = 0;
  for (std::uint8_t m : listed.most) largest = std::max(largest, m);
  gram.largest = largest;
  gram.dense = listed.blocks.size() * kDenseShare > block_count;
  if (!gram.dense) {
    index.counts.resize(counts_at);
    gram.first = static_cast<std::uint32_t>(index.most.size());
    gram.first_block = static_cast<std::uint32_t>(index.blocks.size());
    gram.first_start = static_cast<std::uint32_t>(index.starts.size());
    gram.listed = static_cast<std::uint32_t>(listed.blocks.size());
    index.blocks.insert(index.blocks.end(), listed.blocks.begin(), listed.blocks.end());
    index.most.insert(index.most.end(), listed.most.begin(), listed.most.end());
    index.starts.insert(index.starts.end(), listed.starts.begin(), listed.starts.end());
    return true;
  }
  if (counts) gram.counts = static_cast<std::uint32_t>(counts_at);
  gram.first = static_cast<std::uint32_t>(index.most.size());
  gram.listed = static_cast<std::uint32_t>(block_count);
  index.most.resize(index.most.size() + block_count, 0);
  std::uint8_t* const most = index.most.data() + gram.first;
  // Every block's start: a block the list does not reach starts (and ends) where the next
  // listed one starts.
  std::vector<std::uint32_t>& every = listed.every;
  every.resize(block_count + 1);
  std::size_t k = 0;
  for (std::size_t b = 0; b < block_count; ++b) {
    every[b] = listed.starts[k];
    if (k < listed.blocks.size() && listed.blocks[k] == b) {
      most[b] = listed.most[k];
      ++k;
    }
  }
  every[block_count] = static_cast<std::uint32_t>(n);
  // Narrow when no window's offsets pass 16 bits.
  const std::size_t W = Index::kStartWindow;
  bool narrow = true;
  for (std::size_t b = 0; b <= block_count && narrow; ++b) {
    narrow = every[b] - every[b - b % W] <= UINT16_MAX;
  }
  gram.wide = !narrow;
  if (gram.wide) {
    gram.first_start = static_cast<std::uint32_t>(index.starts.size());
    index.starts.insert(index.starts.end(), every.begin(), every.end());
    return true;
  }
  gram.first_start = static_cast<std::uint32_t>(index.narrow_starts.size());
  gram.first_window = static_cast<std::uint32_t>(index.window_starts.size());
  for (std::size_t b = 0; b <= block_count; b += W) index.window_starts.push_back(every[b]);
  for (std::size_t b = 0; b <= block_count; ++b) {
    index.narrow_starts.push_back(static_cast<std::uint16_t>(every[b] - every[b - b % W]));
  }
  return true;
}

template <typename T>
std::size_t capacity_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

bool GramBlockIndex::built_from(const DictionaryImage& image) const {
  return entries == image.view(kEntries).data() &&
         entry_count == entry_record_count(image.view(kEntries));
}

std::size_t GramBlockIndex::heap_bytes() const {
  // Each node of the map holds its key, its value and a link, plus its bucket.
  constexpr std::size_t kMapNodeBytes = sizeof(void*) + sizeof(std::string_view) + 8;
  return capacity_bytes(grams) + capacity_bytes(blocks) + capacity_bytes(most) +
         capacity_bytes(starts) + capacity_bytes(window_starts) + capacity_bytes(narrow_starts) +
         capacity_bytes(counts) + capacity_bytes(ascii) + others.size() * kMapNodeBytes +
         others.bucket_count() * sizeof(void*);
}

std::shared_ptr<const GramBlockIndex> build_gram_block_index(const DictionaryImage& image) {
  auto index = std::make_shared<GramBlockIndex>();
  index->entries = image.view(kEntries).data();
  index->entry_count = entry_record_count(image.view(kEntries));
  index->block_count =
      (index->entry_count + GramBlockIndex::kBlockEntries - 1) / GramBlockIndex::kBlockEntries;
  const ByteView keys = image.view(kGramKeys);
  const std::size_t count = keys.size() / kKeyRecordBytes;
  index->grams.resize(count);
  index->ascii.assign(GramBlockIndex::kAsciiSlots, 0);
  // The count arrays, the bulk of the index, are sized once.
  std::size_t counted = 0;
  for (std::size_t r = 0; r < count; ++r) {
    if (has_counts(key_record(keys, r).count, index->entry_count)) ++counted;
  }
  index->counts.reserve(counted * index->block_count * GramBlockIndex::kCountBytesPerBlock);
  Listed listed;
  std::string_view last;
  for (std::size_t r = 0; r < count; ++r) {
    const KeyRecord record = key_record(keys, r);
    auto text = image.string(record.string_id);
    // Strictly ascending keys: the image's binary search finds exactly the key the index does.
    if (!text || (r > 0 && compare_text(last, *text) >= 0)) return nullptr;
    last = *text;
    auto run = sub_view(image.view(kGramPostings), std::size_t{record.first} * kPostingBytes,
                        std::size_t{record.count} * kPostingBytes);
    if (!run) return nullptr;
    GramBlockIndex::Gram& gram = index->grams[r];
    gram.postings = *run;
    if (!fill_gram(*index, gram, listed)) return nullptr;
    if (const std::size_t s = GramBlockIndex::ascii_slot(*text); s < GramBlockIndex::kAsciiSlots) {
      index->ascii[s] = static_cast<std::uint32_t>(r + 1);
    } else {
      index->others.emplace(*text, static_cast<std::uint32_t>(r));
    }
  }
  index->blocks.shrink_to_fit();
  index->most.shrink_to_fit();
  index->starts.shrink_to_fit();
  index->window_starts.shrink_to_fit();
  index->narrow_starts.shrink_to_fit();
  return index;
}

}  // namespace lotrevan
