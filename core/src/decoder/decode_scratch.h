#pragma once

// The working memory of one weighted-span decode: what its span lookups and path extensions
// remember, and the per-entry buffers of the fuzzy span lookup. A decode takes one from its
// engine's pool, passes it down by pointer, and gives it back; what it remembered is forgotten
// before the next decode, and only buffers within the caps are kept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/decoder/span_candidate.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/gram_block_index.h"

namespace lotrevan {

struct LegacyData;

// An entry's fields and its match keys, prepared once for all the spans that score it.
struct PreparedEntry {
  std::uint32_t id = 0;
  EntryFields fields;
  std::vector<ScoringKey> match_keys;
  std::size_t used = 0;  // match keys in use at the front of `match_keys`
};

// Hashes texts of either kind, so that a lookup by a view builds no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A lexicon candidate before it is built: its score and views of its entry's texts (in the
// immutable image).
struct ScoredCandidate {
  CandidateScore scored;
  std::string_view target;
  std::string_view roman_key;
  std::optional<std::string_view> first_tag;
  std::optional<std::string_view> last_tag;
};

// Span lookups within one decode: each entry is prepared once, and a span text already
// answered is answered from memory. Everything here derives from the immutable lexicon and
// the engine's settings.
struct SpanMemo {
  std::deque<PreparedEntry> pool;  // a deque: prepared entries stay put as it grows
  std::size_t pool_used = 0;
  // Per entry id: its place in `pool` + 1, or 0; sized by the lexicon, and all zero between
  // decodes (clear() zeroes the slots of the entries it prepared).
  std::vector<std::uint32_t> slots;
  // Span text → (span length, its candidates).
  std::unordered_map<std::string, std::pair<std::uint64_t, std::vector<ScoredCandidate>>, TextHash,
                     std::equal_to<>>
      spans;

  PreparedEntry& prepared(const LegacyData& lexicon, std::uint32_t id);
  void clear();
};

// Path extensions within one decode: each word's counts and each word pair's and tag pair's
// value, read from the image once.
struct WordCounts {
  std::uint32_t surface = 0;  // corpus surface count
  std::int32_t unigram = 0;   // the unigram value
};
struct PathMemo {
  std::unordered_map<std::string, WordCounts> words;
  std::unordered_map<std::string, std::int32_t> word_pairs;  // keyed by pair_key
  std::unordered_map<std::string, std::int32_t> tag_pairs;   // keyed by pair_key

  void clear();
};

struct QueryGram {
  const GramBlockIndex::Gram* gram;
  std::uint32_t weight;  // occurrences of the bigram in all the lookup keys
};

// The indexed fuzzy lookup's buffers, reused from lookup to lookup. `flags` and `slot` are all
// zero between lookups.
struct IndexedScratch {
  std::vector<std::uint8_t> flags;  // per entry
  std::vector<std::uint32_t> seen;  // per entry: the stamp of the set that holds it
  std::uint32_t stamp = 0;
  std::vector<std::uint32_t> slot;           // per gram key: its place in `grams` + 1
  std::vector<std::uint32_t> bounds;         // per block
  std::vector<std::uint16_t> narrow_bounds;  // per block, when every bound fits
  std::vector<std::uint8_t> buckets;         // per block
  std::vector<std::uint32_t> order;          // per block: the blocks in counting order
  std::vector<std::uint32_t> flagged;
  std::vector<QueryGram> grams;
  std::vector<std::optional<ByteView>> key_runs;  // the exact and alias runs of each lookup key

  void size_for(const GramBlockIndex& index);
  // A fresh id set over `seen`.
  std::uint32_t next_stamp();
};

struct DecodeScratch {
  SpanMemo spans;
  PathMemo paths;
  IndexedScratch indexed;
  // The direct fuzzy lookup's hits per entry; all zero between lookups.
  std::vector<std::uint32_t> fuzzy_hits;
  // An entry prepared outside the memo.
  PreparedEntry entry;
  // The current span's lookup keys, prepared for scoring.
  std::vector<ScoringKey> lookup_keys;

  // Forgets what the last decode remembered and frees the memo storage that grew past its cap;
  // the per-entry buffers (sized by the lexicon) are kept.
  void reset();
};

// The scratches an engine keeps between decodes: one for each decode that runs at the same
// time, on any thread.
class ScratchPool {
 public:
  // A scratch no other decode holds, with nothing remembered; a new one when none is free.
  std::unique_ptr<DecodeScratch> take();
  // Resets the scratch and keeps it, unless enough are kept already.
  void give_back(std::unique_ptr<DecodeScratch> scratch);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<DecodeScratch>> free_;
};

// Takes a scratch from `pool` (or makes one for this decode alone when there is no pool) and
// gives it back when the decode ends.
class ScratchLease {
 public:
  explicit ScratchLease(ScratchPool* pool)
      : pool_(pool), scratch_(pool ? pool->take() : std::make_unique<DecodeScratch>()) {}
  ~ScratchLease() {
    if (pool_) pool_->give_back(std::move(scratch_));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  DecodeScratch* get() const { return scratch_.get(); }

 private:
  ScratchPool* pool_;
  std::unique_ptr<DecodeScratch> scratch_;
};

}  // namespace lotrevan
