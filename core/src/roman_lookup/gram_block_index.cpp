#include "core/src/roman_lookup/gram_block_index.h"

#include <algorithm>
#include <utility>

#include "common/src/text.h"
#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {
namespace {

// A list gets a slot for every block once it reaches more than this share of them.
constexpr std::size_t kDenseShare = 8;

// The blocks of one sorted posting list, or false when the list breaks the index's rules.
bool fill_gram(GramBlockIndex::Gram& gram, std::size_t entry_count, std::size_t block_count) {
  constexpr std::size_t B = GramBlockIndex::kBlockEntries;
  const std::size_t n = posting_count(gram.postings);
  if (n > UINT32_MAX) return false;
  // First the listed blocks, their maxima and starts.
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint8_t> most;
  std::vector<std::uint32_t> starts;
  std::uint32_t previous = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = posting_at(gram.postings, i);
    if (id >= entry_count || (i > 0 && id < previous)) return false;
    run = (i > 0 && id == previous) ? run + 1 : 1;
    if (run > UINT8_MAX) return false;
    const auto block = static_cast<std::uint32_t>(id / B);
    if (blocks.empty() || blocks.back() != block) {
      blocks.push_back(block);
      most.push_back(0);
      starts.push_back(static_cast<std::uint32_t>(i));
    }
    most.back() = std::max(most.back(), static_cast<std::uint8_t>(run));
    previous = id;
  }
  starts.push_back(static_cast<std::uint32_t>(n));
  for (std::uint8_t m : most) gram.largest = std::max(gram.largest, m);
  if (n * kDenseShare >= entry_count) {
    gram.counts.assign(entry_count, 0);
    for (std::size_t i = 0; i < n; ++i) ++gram.counts[posting_at(gram.postings, i)];
  }
  gram.dense = blocks.size() * kDenseShare > block_count;
  if (!gram.dense) {
    gram.blocks = std::move(blocks);
    gram.most = std::move(most);
    gram.starts = std::move(starts);
    return true;
  }
  gram.most.assign(block_count, 0);
  gram.starts.assign(block_count + 1, 0);
  std::size_t k = 0;
  for (std::size_t b = 0; b < block_count; ++b) {
    // A block the list does not reach starts (and ends) where the next listed one starts.
    gram.starts[b] = starts[k];
    if (k < blocks.size() && blocks[k] == b) {
      gram.most[b] = most[k];
      ++k;
    }
  }
  gram.starts[block_count] = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

bool GramBlockIndex::built_from(const DictionaryImage& image) const {
  return entries == image.view(kEntries).data() &&
         entry_count == entry_record_count(image.view(kEntries));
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
  std::string_view last;
  for (std::size_t r = 0; r < count; ++r) {
    const KeyRecord record = key_record(keys, r);
    auto text = image.string(record.string_id);
    // Strictly ascending keys: the image's binary search finds exactly the key the map does.
    if (!text || (r > 0 && compare_text(last, *text) >= 0)) return nullptr;
    last = *text;
    auto run = sub_view(image.view(kGramPostings), std::size_t{record.first} * kPostingBytes,
                        std::size_t{record.count} * kPostingBytes);
    if (!run) return nullptr;
    GramBlockIndex::Gram& gram = index->grams[r];
    gram.postings = *run;
    if (!fill_gram(gram, index->entry_count, index->block_count)) return nullptr;
    index->by_text.emplace(std::string(*text), static_cast<std::uint32_t>(r));
  }
  return index;
}

}  // namespace lotrevan
