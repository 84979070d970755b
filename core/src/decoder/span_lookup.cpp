#include "core/src/decoder/span_lookup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/src/bytes.h"
#include "common/src/utf8.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/src/decoder/numeric.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/gram_block_index.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

// The `wanted` largest counts offered so far, in a min-heap: `least()` is the wanted-th largest
// once `full()`.
template <typename Count>
class LargestCounts {
 public:
  explicit LargestCounts(std::size_t wanted) : wanted_(wanted) { heap_.reserve(wanted); }

  void offer(Count h) {
    if (heap_.size() < wanted_) {
      heap_.push_back(h);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    } else if (h > heap_.front()) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      heap_.back() = h;
      std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    }
  }
  bool full() const { return heap_.size() >= wanted_; }
  Count least() const { return heap_.front(); }

 private:
  std::size_t wanted_;
  std::vector<Count> heap_;
};

// Ranks references as a stable sort by compare_entry_refs would and keeps the first `limit`.
// The flags, gram hits and frequency are compared from cached values first, so that the large
// fuzzy tables resolve their entries' texts only on ties; the input position breaks full ties,
// which keeps the result that of a stable sort.
std::vector<EntryRef> rank_and_cut(std::vector<EntryRef> refs, const LegacyData& lexicon,
                                   std::uint64_t limit) {
  // The cheap keys packed into one number that orders as they do (smaller first): the three
  // flags, set first; the gram hits, more first; the frequency, higher first.
  using Packed = unsigned __int128;
  struct Ranked {
    Packed cheap;
    std::uint32_t index;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(refs.size());
  // Frequencies straight from the records; an id past them is reported by resolve_entry.
  const ByteView entries = lexicon.image.view(kEntries);
  const std::size_t records = entry_record_count(entries);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const EntryRef& ref = refs[i];
    const std::uint64_t id = ref.entry_id;
    const std::uint32_t frequency = id < records
                                        ? load_u32_le(entries.data() + entry_word_offset(id, 3))
                                        : lexicon.resolve_entry(id).frequency();
    const std::uint32_t flags =
        (ref.primary_exact ? 0u : 4u) | (ref.exact ? 0u : 2u) | (ref.alias ? 0u : 1u);
    const Packed cheap = (Packed{flags} << 96) | (Packed{~ref.gram_hits} << 32) |
                         Packed{static_cast<std::uint32_t>(~frequency)};
    ranked.push_back({cheap, static_cast<std::uint32_t>(i)});
  }
  // The cheap keys, then the texts, then the input position.
  auto before = [&](const Ranked& a, const Ranked& b) {
    if (a.cheap != b.cheap) return a.cheap < b.cheap;
    if (auto c = compare_entry_refs(refs[a.index], refs[b.index], lexicon); c != 0) return c < 0;
    return a.index < b.index;
  };
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, ranked.size()));
  if (keep > 0 && keep < ranked.size()) {
    // References that the cheap keys alone put after the keep-th cannot make the cut; long
    // lists (alias entries of a skeleton key) shrink to the few that tie with it.
    const auto nth = ranked.begin() + static_cast<std::ptrdiff_t>(keep - 1);
    std::nth_element(ranked.begin(), nth, ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.cheap < b.cheap; });
    const Packed pivot = nth->cheap;
    std::erase_if(ranked, [&](const Ranked& r) { return pivot < r.cheap; });
  }
  if (keep < ranked.size()) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), before);
    ranked.resize(keep);
  } else {
    std::sort(ranked.begin(), ranked.end(), before);
  }
  std::vector<EntryRef> out;
  out.reserve(ranked.size());
  for (const auto& r : ranked) out.push_back(refs[r.index]);
  return out;
}

// Calls visit(id) for every id of each block of eight counts that holds one above `floor`
// (read again before every block, so the visitor may raise it), then for the last few ids.
template <typename Visit>
void for_blocks_above(const std::uint32_t* counts, std::size_t n, const std::uint32_t& floor,
                      Visit&& visit) {
  using Words4 = std::uint32_t __attribute__((vector_size(16)));
  std::size_t id = 0;
  for (; id + 8 <= n; id += 8) {
    Words4 a;
    Words4 b;
    std::memcpy(&a, counts + id, sizeof a);
    std::memcpy(&b, counts + id + 4, sizeof b);
    const Words4 f = {floor, floor, floor, floor};
    const auto above = (a > f) | (b > f);
    std::uint64_t lanes[2];
    std::memcpy(lanes, &above, sizeof lanes);
    if ((lanes[0] | lanes[1]) == 0) continue;
    for (std::size_t k = id; k < id + 8; ++k) visit(k);
  }
  for (; id < n; ++id) visit(id);
}

// The fuzzy outcome's table in its direct form: every posting adds one hit to a dense
// array indexed by entry id, the decode's scratch. The few entries found under an exact or alias
// key are kept aside. Only the entries that can still make the cut become EntryRefs.
class FuzzyTable {
 public:
  static constexpr std::uint8_t kExact = 1;
  static constexpr std::uint8_t kAlias = 2;

  // `hits` is all zero and stays so once the table is gone.
  FuzzyTable(std::size_t entry_count, std::vector<std::uint32_t>& hits)
      : entry_count_(entry_count), dense_(hits) {
    if (dense_.size() < entry_count_) dense_.resize(entry_count_, 0);
  }
  ~FuzzyTable() {
    // ranked() clears the array as it reads it; this covers a table that was never ranked.
    if (!cleared_) std::fill_n(dense_.begin(), entry_count_, 0u);
  }
  FuzzyTable(const FuzzyTable&) = delete;
  FuzzyTable& operator=(const FuzzyTable&) = delete;

  void mark(std::uint64_t id, std::uint8_t flag) { flagged_[id] |= flag; }

  // Adds `count` to every entry of a run of little-endian entry ids.
  void hit_all(ByteView run, std::uint64_t count) {
    std::uint32_t* const hits = dense_.data();
    const std::size_t limit = entry_count_;
    const auto add = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
    const std::size_t n = posting_count(run);
    const std::byte* const bytes = run.data();
    std::size_t i = 0;
    while (i < n) {
      // The hot loop makes no call, so that everything it uses stays in registers.
      std::uint32_t id = 0;
      for (; i < n; ++i) {
        id = load_u32_le(bytes + kPostingBytes * i);
        if (id >= limit) break;
        // Saturating: no real key has anywhere near this many grams.
        const std::uint32_t sum = hits[id] + add;
        hits[id] = sum < add ? UINT32_MAX : sum;
      }
      if (i < n) {
        // Ids past the entries section cannot come from a valid image; they are kept, so
        // that resolving them reports the damage.
        overflow_[id] += count;
        ++i;
      }
    }
  }

  // The first `limit` references as a stable sort of the whole table would give them
  // (entries that tie on every key come out by id). Clears the counts.
  std::vector<EntryRef> ranked(const LegacyData& lexicon, std::uint64_t limit) {
    std::uint32_t* hits = dense_.data();
    std::vector<EntryRef> refs;
    // Flagged entries rank before all others, whatever their hits.
    for (const auto& [id, flags] : flagged_) {
      std::uint64_t h = 0;
      if (id < entry_count_) {
        h = hits[id];
        hits[id] = 0;
      } else if (auto it = overflow_.find(id); it != overflow_.end()) {
        h = it->second;
        overflow_.erase(it);
      }
      refs.push_back(EntryRef{.entry_id = id,
                              .gram_hits = h,
                              .exact = (flags & kExact) != 0,
                              .alias = (flags & kAlias) != 0});
    }
    // Unflagged entries rank by hits: those below the hit count of the wanted-th best cannot
    // make the cut. A small min-heap of the best hit counts finds it in one pass.
    std::uint64_t threshold = UINT64_MAX;
    if (refs.size() < limit) {
      const std::size_t wanted = static_cast<std::size_t>(limit - refs.size());
      LargestCounts<std::uint64_t> best(wanted);
      // Only counts above the heap's least (once it is full) can change it; blocks of eight
      // with none above it are passed over at once.
      std::uint32_t floor = 0;
      for_blocks_above(hits, entry_count_, floor, [&](std::size_t id) {
        const std::uint32_t h = hits[id];
        if (h <= floor) return;
        best.offer(h);
        if (best.full()) {
          floor = static_cast<std::uint32_t>(std::min<std::uint64_t>(best.least(), UINT32_MAX));
        }
      });
      for (const auto& [id, h] : overflow_) best.offer(h);
      threshold = best.full() ? best.least() : 1;
    }
    if (threshold <= UINT32_MAX) {
      const auto below = static_cast<std::uint32_t>(threshold - 1);
      for_blocks_above(hits, entry_count_, below, [&](std::size_t id) {
        if (hits[id] > below) refs.push_back(EntryRef{.entry_id = id, .gram_hits = hits[id]});
      });
    }
    std::fill_n(hits, entry_count_, 0u);
    for (const auto& [id, h] : overflow_) {
      if (h >= threshold) refs.push_back(EntryRef{.entry_id = id, .gram_hits = h});
    }
    cleared_ = true;
    return rank_and_cut(std::move(refs), lexicon, limit);
  }

 private:
  std::size_t entry_count_;
  std::vector<std::uint32_t>& dense_;
  bool cleared_ = false;
  std::map<std::uint64_t, std::uint8_t> flagged_;
  std::map<std::uint64_t, std::uint64_t> overflow_;
};

std::size_t entry_count(const LegacyData& lexicon) {
  return entry_record_count(lexicon.image.view(kEntries));
}

// Every occurrence of a bigram in every key counts each of its postings once; summing the
// occurrences first reads each gram key's postings only once.
void count_gram_hits(const LegacyData& lexicon, const std::vector<std::string>& lookup_keys,
                     FuzzyTable& table) {
  std::vector<std::pair<std::string, std::uint64_t>> grams;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& key : lookup_keys) {
    for (auto& bigram : char_bigrams(key)) {
      auto [it, inserted] = index.try_emplace(bigram, grams.size());
      if (inserted) grams.emplace_back(std::move(bigram), 0);
      ++grams[it->second].second;
    }
  }
  for (const auto& [bigram, occurrences] : grams) {
    auto postings = lexicon.image.lookup(kGramKeys, kGramPostings, bigram);
    if (postings && *postings) table.hit_all(**postings, occurrences);
  }
}

// ---- The indexed form ----

// Calls visit(bigram) for each element of char_bigrams(key), in order, without building them.
template <typename Visit>
void for_each_char_bigram(std::string_view key, Visit&& visit) {
  auto next = [&](std::size_t pos) {
    const auto lead = static_cast<unsigned char>(key[pos]);
    return pos + (lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
  };
  if (key.empty()) return;
  std::size_t first = 0;
  std::size_t second = next(first);
  // Keys of one or two characters are their own bigram.
  if (second >= key.size() || next(second) >= key.size()) {
    visit(key);
    return;
  }
  while (second < key.size()) {
    const std::size_t after = next(second);
    visit(key.substr(first, std::min(after, key.size()) - first));
    first = second;
    second = after;
  }
}

// The postings of `key` in a key section; empty when absent or unreadable, as the lexicon's
// list lookups give them.
ByteView key_postings(const DictionaryImage& image, std::uint32_t keys, std::uint32_t postings,
                      std::string_view key) {
  auto run = image.lookup(keys, postings, key);
  if (!run || !*run) return {};
  return **run;
}

// The exact and alias postings of each lookup key, each looked up at most once per span
// lookup however many outcomes read it.
class KeyRuns {
 public:
  // `runs` is the decode's buffer, reused from lookup to lookup.
  KeyRuns(const DictionaryImage& image, const std::vector<std::string>& keys,
          std::vector<std::optional<ByteView>>& runs)
      : image_(image), keys_(keys), runs_(runs) {
    runs_.assign(2 * keys.size(), std::nullopt);
  }

  std::size_t size() const { return keys_.size(); }
  ByteView exact(std::size_t i) { return run(2 * i, kExactKeys, kExactPostings); }
  ByteView alias(std::size_t i) { return run(2 * i + 1, kAliasKeys, kAliasPostings); }

 private:
  ByteView run(std::size_t slot, std::uint32_t section, std::uint32_t postings) {
    if (!runs_[slot]) runs_[slot] = key_postings(image_, section, postings, keys_[slot / 2]);
    return *runs_[slot];
  }

  const DictionaryImage& image_;
  const std::vector<std::string>& keys_;
  std::vector<std::optional<ByteView>>& runs_;  // each known once looked up
};

// Clears the flags of a lookup however it ends.
struct FlagReset {
  IndexedScratch& scratch;
  ~FlagReset() {
    for (std::uint32_t id : scratch.flagged) scratch.flags[id] = 0;
    scratch.flagged.clear();
  }
};

// Sixteen lanes of 16 or 32 bits.
template <typename Lane>
struct SixteenLanes;
template <>
struct SixteenLanes<std::uint16_t> {
  using type = std::uint16_t __attribute__((vector_size(32)));
};
template <>
struct SixteenLanes<std::uint32_t> {
  using type = std::uint32_t __attribute__((vector_size(64)));
};

class IndexedFuzzy {
 public:
  static constexpr std::size_t B = GramBlockIndex::kBlockEntries;

  IndexedFuzzy(const GramBlockIndex& index, const std::vector<QueryGram>& grams,
               IndexedScratch& scratch)
      : index_(index), grams_(grams), scratch_(scratch) {}

  // The upper bound of every block's hits: each gram's most postings of one entry in the
  // block, times the gram's weight. In 16-bit lanes when no bound can pass 65535.
  void fill_bounds() {
    std::uint64_t largest = 0;
    for (const QueryGram& q : grams_) largest += std::uint64_t{q.weight} * q.gram->largest;
    narrow_ = largest <= UINT16_MAX;
    if (narrow_) {
      fill<std::uint16_t>(scratch_.narrow_bounds.data());
    } else {
      fill<std::uint32_t>(scratch_.bounds.data());
    }
  }

  // Exact hits of the entries of block b.
  void block_hits(std::size_t b, std::uint32_t (&hits)[B]) const {
    if (narrow_) {
      block_hits_in<std::uint16_t>(b, hits);
    } else {
      block_hits_in<std::uint32_t>(b, hits);
    }
  }

  // Exact hits of one entry.
  std::uint32_t entry_hits(std::uint32_t id) const {
    std::uint32_t sum = 0;
    const std::size_t b = id / B;
    for (const QueryGram& q : grams_) {
      if (q.gram->counts != GramBlockIndex::kNoCounts &&
          index_.most_of(*q.gram)[b] < GramBlockIndex::kCountCeiling) {
        const std::size_t j = id % B;
        const std::uint8_t byte =
            index_.counts[q.gram->counts + b * GramBlockIndex::kCountBytesPerBlock + j % 16];
        sum += q.weight * (j < 16 ? byte & 0x0Fu : byte >> 4);
        continue;
      }
      const auto [lo, hi] = index_.range(*q.gram, b);
      for (std::uint32_t i = lo; i < hi; ++i) {
        if (posting_at(q.gram->postings, i) == id) sum += q.weight;
      }
    }
    return sum;
  }

  // The members (entries that `member` accepts, in the blocks of `blocks`, or of every block
  // when it is null) whose hits reach θ, ascending by id, with their hits. θ is the wanted-th
  // largest of the members' hits that reach `floor`, or `floor` when fewer reach it. Blocks are
  // counted best bound first; a block whose bound is below the θ known so far holds no entry
  // that can reach the final θ, which is never smaller, and is passed over.
  template <typename Member>
  std::vector<std::pair<std::uint32_t, std::uint32_t>> select(
      const std::vector<std::uint32_t>* blocks, Member&& member, std::uint32_t floor,
      std::size_t wanted) {
    const std::size_t count = blocks ? blocks->size() : index_.block_count;

    LargestCounts<std::uint32_t> best(wanted);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    auto theta = [&] { return best.full() ? best.least() : floor; };
    auto count_block = [&](std::size_t b) {
      std::uint32_t hits[B];
      block_hits(b, hits);
      const std::size_t base = b * B;
      const std::size_t end = std::min(base + B, index_.entry_count);
      for (std::size_t id = base; id < end; ++id) {
        const std::uint32_t h = hits[id - base];
        if (h < theta() || !member(static_cast<std::uint32_t>(id))) continue;
        kept.emplace_back(static_cast<std::uint32_t>(id), h);
        best.offer(h);
      }
    };

    // The lanes and the block list are chosen once, outside the passes over the blocks.
    const auto count_in = [&](auto&& at) {
      if (narrow_) {
        count_by_levels(scratch_.narrow_bounds.data(), count, at, theta, count_block, floor,
                        wanted);
      } else {
        count_by_levels(scratch_.bounds.data(), count, at, theta, count_block, floor, wanted);
      }
    };
    if (blocks) {
      count_in([&](std::size_t k) { return std::size_t{(*blocks)[k]}; });
    } else {
      count_in([](std::size_t k) { return k; });
    }
    const std::uint32_t final_theta = theta();
    std::erase_if(kept, [&](const auto& e) { return e.second < final_theta; });
    std::sort(kept.begin(), kept.end());
    return kept;
  }

 private:
  // Counts the blocks whose bounds can reach θ. Bounds in 64 levels: blocks are counted level
  // by level, the highest first (ascending within a level), which raises θ soonest; once no
  // bound of a level can reach θ, neither can any lower one. The entries that reach the final θ
  // do not depend on this order. In the lanes the bounds were summed in, read without a branch.
  template <typename Bound, typename BlockAt, typename Theta, typename CountBlock>
  void count_by_levels(const Bound* bounds, std::size_t count, BlockAt&& block_at, Theta&& theta,
                       CountBlock&& count_block, std::uint32_t floor, std::size_t wanted) {
    std::uint8_t* const buckets = scratch_.buckets.data();
    std::uint32_t top = 0;
    for (std::size_t k = 0; k < count; ++k) top = std::max<std::uint32_t>(top, bounds[block_at(k)]);
    if (top < floor || wanted == 0) return;
    constexpr std::size_t kLevels = 64;
    const std::uint64_t scale = top == 0 ? 0 : ((kLevels - 1) << 32) / top;
    std::size_t per_level[kLevels] = {};
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t b = block_at(k);
      const auto level = static_cast<std::uint8_t>(
          std::min<std::uint64_t>(kLevels - 1, (std::uint64_t{bounds[b]} * scale) >> 32));
      buckets[b] = level;
      ++per_level[level];
    }
    std::size_t next[kLevels];  // where the next block of each level goes in `order`
    std::size_t at = 0;
    for (std::size_t l = kLevels; l-- > 0;) {
      next[l] = at;
      at += per_level[l];
    }
    std::uint32_t* const order = scratch_.order.data();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t b = block_at(k);
      order[next[buckets[b]]++] = static_cast<std::uint32_t>(b);
    }
    std::size_t k = 0;
    for (std::size_t l = kLevels; l-- > 0;) {
      // Below level l + 1 every bound is under ((l + 1) << 32) / scale.
      if (scale != 0 && l < kLevels - 1 && (((l + 1) << 32) + scale - 1) / scale <= theta()) break;
      for (const std::size_t end = k + per_level[l]; k < end; ++k) {
        if (bounds[order[k]] >= theta()) count_block(order[k]);
      }
    }
  }

  // block_hits summed in lanes of Lane, which no entry's hits can pass (16 bits when every
  // bound fits, as fill_bounds found).
  template <typename Lane>
  void block_hits_in(std::size_t b, std::uint32_t (&hits)[B]) const {
    // Sixteen count bytes give both halves of the block's counts (plain SSE2 on x86-64).
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    using Lanes16 = typename SixteenLanes<Lane>::type;
    static_assert(GramBlockIndex::kCountBytesPerBlock == sizeof(Bytes16) && B == 32);
    Lanes16 low = {};
    Lanes16 high = {};
    Lane walked[B] = {};
    const std::size_t base = b * B;
    for (const QueryGram& q : grams_) {
      const auto w = static_cast<Lane>(q.weight);
      // Counts of four bits hold every count of a block whose maximum is below their ceiling
      // (past the last entry they are zero).
      if (q.gram->counts != GramBlockIndex::kNoCounts &&
          index_.most_of(*q.gram)[b] < GramBlockIndex::kCountCeiling) {
        Bytes16 counts;
        std::memcpy(&counts,
                    index_.counts.data() + q.gram->counts + b * GramBlockIndex::kCountBytesPerBlock,
                    sizeof counts);
        const Lanes16 l = __builtin_convertvector(counts & 0x0F, Lanes16);
        const Lanes16 h = __builtin_convertvector(counts >> 4, Lanes16);
        if (w == 1) {
          low += l;
          high += h;
        } else {
          low += l * w;
          high += h * w;
        }
        continue;
      }
      const auto [lo, hi] = index_.range(*q.gram, b);
      for (std::uint32_t i = lo; i < hi; ++i) {
        walked[posting_at(q.gram->postings, i) - base] =
            static_cast<Lane>(walked[posting_at(q.gram->postings, i) - base] + w);
      }
    }
    for (std::size_t j = 0; j < B / 2; ++j) {
      hits[j] = static_cast<std::uint32_t>(low[j]) + walked[j];
      hits[j + B / 2] = static_cast<std::uint32_t>(high[j]) + walked[j + B / 2];
    }
  }

  template <typename Bound>
  void fill(Bound* bounds) const {
    const std::size_t nb = index_.block_count;
    std::fill_n(bounds, nb, Bound{0});
    for (const QueryGram& q : grams_) {
      const GramBlockIndex::Gram& g = *q.gram;
      const auto w = static_cast<Bound>(q.weight);
      const std::uint8_t* most = index_.most_of(g);
      if (!g.dense) {
        const std::uint32_t* blocks = index_.blocks.data() + g.first_block;
        for (std::size_t k = 0; k < g.listed; ++k) {
          bounds[blocks[k]] = static_cast<Bound>(bounds[blocks[k]] + w * most[k]);
        }
        continue;
      }
      std::size_t b = 0;
      if constexpr (sizeof(Bound) == 2) {
        // Sixteen blocks at a time in 16-bit lanes (plain SSE2 on x86-64).
        using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
        using Shorts16 = std::uint16_t __attribute__((vector_size(32)));
        for (; b + 16 <= nb; b += 16) {
          Bytes16 m;
          std::memcpy(&m, most + b, sizeof m);
          Shorts16 sum;
          std::memcpy(&sum, bounds + b, sizeof sum);
          sum += __builtin_convertvector(m, Shorts16) * w;
          std::memcpy(bounds + b, &sum, sizeof sum);
        }
      }
      for (; b < nb; ++b) bounds[b] = static_cast<Bound>(bounds[b] + w * most[b]);
    }
  }

  const GramBlockIndex& index_;
  const std::vector<QueryGram>& grams_;
  IndexedScratch& scratch_;
  bool narrow_ = false;
};

// The fuzzy outcome over the index; the same references as the direct form. Nothing when the
// lookup must take the direct form (ids past the entries, sums that could saturate).
std::optional<std::vector<EntryRef>> indexed_fuzzy(const GramBlockIndex& index,
                                                   const LegacyData& lexicon,
                                                   const std::vector<std::string>& lookup_keys,
                                                   KeyRuns& runs, std::uint64_t m,
                                                   IndexedScratch& scratch) {
  constexpr std::uint8_t kExact = 1;
  constexpr std::uint8_t kAlias = 2;
  scratch.size_for(index);
  const FlagReset reset{scratch};
  const std::size_t n = index.entry_count;

  for (std::size_t k = 0; k < runs.size(); ++k) {
    for (auto [run, flag] : {std::pair{runs.exact(k), kExact}, std::pair{runs.alias(k), kAlias}}) {
      for (std::size_t i = 0; i < posting_count(run); ++i) {
        const std::uint32_t id = posting_at(run, i);
        if (id >= n) return std::nullopt;
        if (scratch.flags[id] == 0) scratch.flagged.push_back(id);
        scratch.flags[id] |= flag;
      }
    }
  }
  std::sort(scratch.flagged.begin(), scratch.flagged.end());

  std::vector<QueryGram>& grams = scratch.grams;
  grams.clear();
  std::uint64_t most_hits = 0;  // bounds every entry's hits
  for (const auto& key : lookup_keys) {
    for_each_char_bigram(key, [&](std::string_view bigram) {
      const GramBlockIndex::Gram* gram = index.find(bigram);
      if (!gram) return;
      const auto r = static_cast<std::size_t>(gram - index.grams.data());
      if (scratch.slot[r] == 0) {
        grams.push_back({gram, 0});
        scratch.slot[r] = static_cast<std::uint32_t>(grams.size());
      }
      ++grams[scratch.slot[r] - 1].weight;
      most_hits += posting_count(gram->postings);
    });
  }
  for (const QueryGram& q : grams) {
    scratch.slot[static_cast<std::size_t>(q.gram - index.grams.data())] = 0;
  }
  if (most_hits >= UINT32_MAX) return std::nullopt;

  IndexedFuzzy fuzzy(index, grams, scratch);
  fuzzy.fill_bounds();
  auto flagged_ref = [&](std::uint32_t id) {
    const std::uint8_t flags = scratch.flags[id];
    return EntryRef{.entry_id = id,
                    .gram_hits = fuzzy.entry_hits(id),
                    .exact = (flags & kExact) != 0,
                    .alias = (flags & kAlias) != 0};
  };
  std::vector<EntryRef> refs;
  const std::size_t exact_count = static_cast<std::size_t>(
      std::count_if(scratch.flagged.begin(), scratch.flagged.end(),
                    [&](std::uint32_t id) { return (scratch.flags[id] & kExact) != 0; }));
  if (exact_count >= m) {
    // Exact entries fill the cut: no other entry can enter it.
    for (std::uint32_t id : scratch.flagged) {
      if (scratch.flags[id] & kExact) refs.push_back(flagged_ref(id));
    }
  } else if (scratch.flagged.size() >= m) {
    // Every exact entry, and of the alias entries those that can still make the cut.
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t id : scratch.flagged) {
      const auto b = static_cast<std::uint32_t>(id / IndexedFuzzy::B);
      if (scratch.flags[id] == kAlias && (blocks.empty() || blocks.back() != b)) {
        blocks.push_back(b);
      }
    }
    const auto alias = fuzzy.select(
        &blocks, [&](std::uint32_t id) { return scratch.flags[id] == kAlias; }, 0,
        static_cast<std::size_t>(m) - exact_count);
    std::size_t a = 0;
    for (std::uint32_t id : scratch.flagged) {
      if (scratch.flags[id] & kExact) {
        refs.push_back(flagged_ref(id));
      } else if (a < alias.size() && alias[a].first == id) {
        refs.push_back(EntryRef{.entry_id = id, .gram_hits = alias[a].second, .alias = true});
        ++a;
      }
    }
  } else {
    for (std::uint32_t id : scratch.flagged) refs.push_back(flagged_ref(id));
    const auto others = fuzzy.select(
        nullptr, [&](std::uint32_t id) { return scratch.flags[id] == 0; }, 1,
        static_cast<std::size_t>(m) - scratch.flagged.size());
    for (const auto& [id, h] : others) refs.push_back(EntryRef{.entry_id = id, .gram_hits = h});
  }
  return rank_and_cut(std::move(refs), lexicon, m);
}

const GramBlockIndex* usable_index(const WeightedSpanContext& context) {
  const GramBlockIndex* index = context.gram_index.get();
  return index && index->built_from(context.lexicon->image) ? index : nullptr;
}

// The postings the lookup cascade reads, as the lexicon's list lookups give them (a key that
// cannot be read has none), and its fuzzy outcome counted over every gram posting: the direct
// form, the reference of the indexed one.
class DirectPostings {
 public:
  DirectPostings(const LegacyData& lexicon, const std::vector<std::string>& keys,
                 std::string_view primary_key, std::vector<std::uint32_t>& fuzzy_hits)
      : lexicon_(lexicon), keys_(keys), primary_key_(primary_key), fuzzy_hits_(fuzzy_hits) {}

  std::size_t key_count() const { return keys_.size(); }

  // Each visit(id) of the postings; false when one lies past the entries (never here).
  template <typename Visit>
  bool primary(Visit&& visit) {
    for (auto id : lexicon_.exact_key_entries(primary_key_)) visit(id);
    return true;
  }
  template <typename Visit>
  bool exact(std::size_t k, Visit&& visit) {
    for (auto id : lexicon_.exact_key_entries(keys_[k])) visit(id);
    return true;
  }
  template <typename Visit>
  bool alias(std::size_t k, Visit&& visit) {
    for (auto id : lexicon_.alias_key_entries(keys_[k])) visit(id);
    return true;
  }

  // An empty set of ids; insert(id) is true when the id was not in it.
  class IdSet {
   public:
    bool insert(std::uint64_t id) { return ids_.insert(id).second; }

   private:
    std::unordered_set<std::uint64_t> ids_;
  };
  IdSet fresh_set() { return {}; }

  // Exact, alias and gram-key hits together, no floor on the cut.
  std::optional<std::vector<EntryRef>> fuzzy(std::uint64_t m) {
    FuzzyTable table(entry_count(lexicon_), fuzzy_hits_);
    for (const auto& key : keys_) {
      for (auto id : lexicon_.exact_key_entries(key)) table.mark(id, FuzzyTable::kExact);
      for (auto id : lexicon_.alias_key_entries(key)) table.mark(id, FuzzyTable::kAlias);
    }
    count_gram_hits(lexicon_, keys_, table);
    return table.ranked(lexicon_, m);
  }

 private:
  const LegacyData& lexicon_;
  const std::vector<std::string>& keys_;
  std::string_view primary_key_;
  std::vector<std::uint32_t>& fuzzy_hits_;
};

// The same postings read from the image's runs, each key's looked up once, with the id sets in
// the scratch's stamps and the fuzzy outcome bounded by the gram block index. An id past the
// entries makes the cascade give nothing, and the direct form takes over.
class IndexedPostings {
 public:
  IndexedPostings(const GramBlockIndex& index, const LegacyData& lexicon,
                  const std::vector<std::string>& keys, std::string_view primary_key,
                  IndexedScratch& scratch)
      : index_(index),
        lexicon_(lexicon),
        keys_(keys),
        primary_key_(primary_key),
        runs_(lexicon.image, keys, scratch.key_runs),
        scratch_(scratch) {}

  std::size_t key_count() const { return keys_.size(); }

  // The primary key's run is not checked here: resolving an id past the entries reports it.
  // The primary key is nearly always the first lookup key, whose run the later stages read
  // again: it is then looked up once, through the key runs.
  template <typename Visit>
  bool primary(Visit&& visit) {
    const ByteView run =
        !keys_.empty() && keys_[0] == primary_key_
            ? runs_.exact(0)
            : key_postings(lexicon_.image, kExactKeys, kExactPostings, primary_key_);
    for (std::size_t i = 0; i < posting_count(run); ++i) visit(posting_at(run, i));
    return true;
  }
  template <typename Visit>
  bool exact(std::size_t k, Visit&& visit) {
    return checked(runs_.exact(k), visit);
  }
  template <typename Visit>
  bool alias(std::size_t k, Visit&& visit) {
    return checked(runs_.alias(k), visit);
  }

  class IdSet {
   public:
    IdSet(IndexedScratch& scratch, std::uint32_t stamp) : scratch_(scratch), stamp_(stamp) {}
    bool insert(std::uint64_t id) {
      std::uint32_t& seen = scratch_.seen[static_cast<std::size_t>(id)];
      if (seen == stamp_) return false;
      seen = stamp_;
      return true;
    }

   private:
    IndexedScratch& scratch_;
    std::uint32_t stamp_;
  };
  IdSet fresh_set() {
    scratch_.size_for(index_);
    return IdSet(scratch_, scratch_.next_stamp());
  }

  std::optional<std::vector<EntryRef>> fuzzy(std::uint64_t m) {
    return indexed_fuzzy(index_, lexicon_, keys_, runs_, m, scratch_);
  }

 private:
  template <typename Visit>
  bool checked(ByteView run, Visit& visit) {
    for (std::size_t i = 0; i < posting_count(run); ++i) {
      const std::uint32_t id = posting_at(run, i);
      if (id >= index_.entry_count) return false;
      visit(id);
    }
    return true;
  }

  const GramBlockIndex& index_;
  const LegacyData& lexicon_;
  const std::vector<std::string>& keys_;
  std::string_view primary_key_;
  KeyRuns runs_;
  IndexedScratch& scratch_;
};

// The span lookup over either source: the primary key's exact entries, else (extended search)
// the exact entries of any key, else (extended search, primary key of 4 or more characters)
// their alias entries, else the fuzzy outcome. Nothing when the source finds a damaged posting.
template <typename Source>
std::optional<std::vector<EntryRef>> lookup_cascade(const WeightedSpanContext& context,
                                                    std::string_view primary_key, Source& source) {
  const LegacyData& lexicon = *context.lexicon;
  const std::uint64_t m = context.settings.max_entry_refs;
  const std::uint64_t at_least_one = std::max<std::uint64_t>(m, 1);

  // 1. The primary key's own entries.
  std::vector<EntryRef> refs;
  source.primary([&](std::uint64_t id) {
    refs.push_back(EntryRef{.entry_id = id, .primary_exact = true, .exact = true});
  });
  if (!refs.empty()) return rank_and_cut(std::move(refs), lexicon, at_least_one);

  if (context.settings.extended_search) {
    // The distinct entries of every key's exact or alias postings, in the order met.
    const auto gather = [&](bool alias) -> std::optional<std::vector<EntryRef>> {
      auto seen = source.fresh_set();
      std::vector<EntryRef> found;
      const auto visit = [&](std::uint64_t id) {
        if (!seen.insert(id)) return;
        found.push_back(alias ? EntryRef{.entry_id = id, .alias = true}
                              : EntryRef{.entry_id = id, .exact = true});
      };
      for (std::size_t k = 0; k < source.key_count(); ++k) {
        if (!(alias ? source.alias(k, visit) : source.exact(k, visit))) return std::nullopt;
      }
      return found;
    };
    // 2. Exact entries of any lookup key shut out the alias entries.
    auto exact = gather(false);
    if (!exact) return std::nullopt;
    if (!exact->empty()) return rank_and_cut(std::move(*exact), lexicon, at_least_one);
    // 3. Alias entries alone, only for keys long enough not to be ambiguous.
    if (char_count(primary_key) >= 4) {
      auto alias = gather(true);
      if (!alias) return std::nullopt;
      if (!alias->empty()) return rank_and_cut(std::move(*alias), lexicon, at_least_one);
    }
  }

  // 4. Fuzzy.
  if (m == 0) return std::vector<EntryRef>{};
  return source.fuzzy(m);
}

}  // namespace

std::vector<EntryRef> lookup_span_entries_direct(const WeightedSpanContext& context,
                                                 const std::vector<std::string>& lookup_keys,
                                                 std::string_view primary_key,
                                                 DecodeScratch* scratch) {
  std::vector<std::uint32_t> own_hits;
  DirectPostings source(*context.lexicon, lookup_keys, primary_key,
                        scratch ? scratch->fuzzy_hits : own_hits);
  return *lookup_cascade(context, primary_key, source);
}

std::vector<EntryRef> lookup_span_entries(const WeightedSpanContext& context,
                                          const std::vector<std::string>& lookup_keys,
                                          std::string_view primary_key, DecodeScratch* scratch) {
  const GramBlockIndex* index = usable_index(context);
  if (!index) return lookup_span_entries_direct(context, lookup_keys, primary_key, scratch);
  std::optional<DecodeScratch> own;
  if (!scratch) scratch = &own.emplace();
  IndexedPostings source(*index, *context.lexicon, lookup_keys, primary_key, scratch->indexed);
  if (auto refs = lookup_cascade(context, primary_key, source)) return std::move(*refs);
  // An id past the entries: the direct form reports the damage when it resolves the entry.
  return lookup_span_entries_direct(context, lookup_keys, primary_key, scratch);
}

std::vector<EntryRef> select_entry_refs(std::vector<EntryRef> refs) {
  auto keep_only = [&](bool EntryRef::*flag) {
    if (std::any_of(refs.begin(), refs.end(), [&](const EntryRef& r) { return r.*flag; })) {
      std::erase_if(refs, [&](const EntryRef& r) { return !(r.*flag); });
    }
  };
  keep_only(&EntryRef::primary_exact);
  keep_only(&EntryRef::exact);
  return refs;
}

std::vector<SpanCandidate> span_candidates(const WeightedSpanContext& context, std::uint64_t start,
                                           std::uint64_t end, std::string_view span_text,
                                           DecodeScratch* scratch) {
  const std::uint64_t limit = context.settings.max_span_candidates;
  if (limit == 0) return {};
  // Candidates depend on the span's text and length alone, apart from their start and end.
  const std::uint64_t length = end > start ? end - start : 0;
  SpanMemo* memo = scratch ? &scratch->spans : nullptr;
  const auto build = [&](const std::vector<ScoredCandidate>& scored) {
    std::vector<SpanCandidate> candidates;
    candidates.reserve(scored.size());
    for (const ScoredCandidate& c : scored) {
      candidates.push_back(make_candidate(start, end, span_text, c.target, c.roman_key, c.first_tag,
                                          c.last_tag, c.scored));
    }
    return candidates;
  };
  if (memo) {
    if (auto it = memo->spans.find(span_text);
        it != memo->spans.end() && it->second.first == length) {
      return build(it->second.second);
    }
  }
  const std::vector<std::string> keys = roman_variants(span_text);
  if (keys.empty()) return {};
  const LegacyData& lexicon = *context.lexicon;
  const std::vector<EntryRef> refs =
      select_entry_refs(lookup_span_entries(context, keys, keys[0], scratch));

  std::vector<ScoringKey> own_keys;
  std::vector<ScoringKey>& key_buffer = scratch ? scratch->lookup_keys : own_keys;
  // Prepared first: preparing may reallocate the buffer the span then views.
  const std::size_t scored_count = prepare_lookup_keys(keys, key_buffer);
  const std::span<const ScoringKey> scored_keys(key_buffer.data(), scored_count);
  PreparedEntry own_entry;
  PreparedEntry& scratch_entry = scratch ? scratch->entry : own_entry;
  // The candidates as scores and views into the image: only those that make the cut become
  // SpanCandidates. All share the span, so they order as compare_candidates orders theirs.
  using Scored = ScoredCandidate;
  const auto before = [](const Scored& a, const Scored& b) {
    if (a.scored.score != b.scored.score) return a.scored.score > b.scored.score;
    if (auto c = total_order(b.scored.confidence, a.scored.confidence); c != 0) return c < 0;
    if (auto c = a.roman_key.compare(b.roman_key); c != 0) return c < 0;
    return a.target.compare(b.target) < 0;
  };
  std::vector<Scored> out;
  std::vector<std::int32_t> scores;
  for (const auto& ref : refs) {
    // Once `limit` targets are held, an entry that cannot score at least the limit-th best
    // score can neither enter the cut nor displace a held candidate that is in it.
    std::optional<std::int32_t> floor;
    if (out.size() >= limit) {
      scores.clear();
      for (const auto& c : out) scores.push_back(c.scored.score);
      const auto nth = scores.begin() + static_cast<std::ptrdiff_t>(limit - 1);
      std::nth_element(scores.begin(), nth, scores.end(), std::greater<>());
      floor = *nth;
    }
    PreparedEntry* entry = nullptr;
    if (memo) {
      entry = &memo->prepared(lexicon, static_cast<std::uint32_t>(ref.entry_id));
    } else {
      fill_entry_fields(lexicon.resolve_entry(ref.entry_id), scratch_entry.fields);
      scratch_entry.used = prepare_match_keys(scratch_entry.fields, scratch_entry.match_keys);
      entry = &scratch_entry;
    }
    const EntryFields& fields = entry->fields;
    const auto scored = score_prepared(start, end, span_text, fields,
                                       std::span<ScoringKey>(entry->match_keys.data(), entry->used),
                                       scored_keys, ref.exact, ref.alias, floor);
    if (!scored) continue;
    Scored candidate{*scored, fields.target, fields.canonical_roman, fields.first_tag,
                     fields.last_tag};
    // One candidate per target; the lists are short enough to search.
    auto held = std::find_if(out.begin(), out.end(),
                             [&](const Scored& c) { return c.target == candidate.target; });
    if (held == out.end()) {
      out.push_back(candidate);
    } else if (before(candidate, *held)) {
      *held = candidate;
    }
  }
  std::stable_sort(out.begin(), out.end(), before);
  if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  std::vector<SpanCandidate> candidates = build(out);
  if (memo) memo->spans.insert_or_assign(std::string(span_text), std::pair{length, std::move(out)});
  return candidates;
}

}  // namespace lotrevan
