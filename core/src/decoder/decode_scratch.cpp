#include "core/src/decoder/decode_scratch.h"

#include <algorithm>

#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

// Prepared entries kept between decodes (their key buffers are reused); a decode that prepared
// more gives the rest back.
constexpr std::size_t kKeptPreparedEntries = 4096;
// Memo maps that held more than this many texts are dropped whole rather than cleared, so that
// one long decode does not leave a large bucket array behind.
constexpr std::size_t kKeptMemoTexts = 4096;
// Scratches kept free in one engine's pool.
constexpr std::size_t kKeptScratches = 4;

template <typename Map>
void clear_capped(Map& map) {
  if (map.size() > kKeptMemoTexts) {
    Map().swap(map);
  } else {
    map.clear();
  }
}

}  // namespace

PreparedEntry& SpanMemo::prepared(const LegacyData& lexicon, std::uint32_t id) {
  // resolve_entry reports an id past the entries before any slot is read.
  const EntryHandle handle = lexicon.resolve_entry(id);
  if (slots.size() <= id)
    slots.resize(std::max<std::size_t>(id + 1, entry_record_count(lexicon.image.view(kEntries))),
                 0);
  if (const std::uint32_t slot = slots[id]; slot != 0) return pool[slot - 1];
  if (pool_used == pool.size()) pool.emplace_back();
  PreparedEntry& entry = pool[pool_used++];
  entry.id = id;
  fill_entry_fields(handle, entry.fields);
  entry.used = prepare_match_keys(entry.fields, entry.match_keys);
  slots[id] = static_cast<std::uint32_t>(pool_used);
  return entry;
}

void SpanMemo::clear() {
  for (std::size_t i = 0; i < pool_used; ++i) slots[pool[i].id] = 0;
  pool_used = 0;
  if (pool.size() > kKeptPreparedEntries) pool.resize(kKeptPreparedEntries);
  clear_capped(spans);
}

void PathMemo::clear() {
  clear_capped(words);
  clear_capped(word_pairs);
  clear_capped(tag_pairs);
}

void IndexedScratch::size_for(const GramBlockIndex& index) {
  if (flags.size() < index.entry_count) flags.resize(index.entry_count, 0);
  if (seen.size() < index.entry_count) seen.resize(index.entry_count, 0);
  if (slot.size() < index.grams.size()) slot.resize(index.grams.size(), 0);
  if (bounds.size() < index.block_count) bounds.resize(index.block_count);
  if (narrow_bounds.size() < index.block_count) narrow_bounds.resize(index.block_count);
  if (buckets.size() < index.block_count) buckets.resize(index.block_count);
  if (order.size() < index.block_count) order.resize(index.block_count);
}

std::uint32_t IndexedScratch::next_stamp() {
  if (++stamp == 0) {
    std::fill(seen.begin(), seen.end(), 0u);
    stamp = 1;
  }
  return stamp;
}

void DecodeScratch::reset() {
  spans.clear();
  paths.clear();
}

std::unique_ptr<DecodeScratch> ScratchPool::take() {
  std::unique_ptr<DecodeScratch> scratch;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      scratch = std::move(free_.back());
      free_.pop_back();
    }
  }
  return scratch ? std::move(scratch) : std::make_unique<DecodeScratch>();
}

void ScratchPool::give_back(std::unique_ptr<DecodeScratch> scratch) {
  if (!scratch) return;
  scratch->reset();
  std::lock_guard lock(mutex_);
  if (free_.size() < kKeptScratches) free_.push_back(std::move(scratch));
}

}  // namespace lotrevan
