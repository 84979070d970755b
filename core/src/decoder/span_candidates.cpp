#include "core/src/decoder/span_candidates.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/src/bytes.h"
#include "common/src/utf8.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

// One long posting list as a count per entry.
struct DenseCounts {
  std::vector<std::uint8_t> counts;
  std::uint8_t most = 0;  // the largest count
};

// The dense counts built so far, with the most it may hold.
struct GramStore {
  std::unordered_map<std::string, std::size_t> slots;  // gram → index into arrays
  std::deque<DenseCounts> arrays;                      // a deque: handed-out entries stay put
  std::size_t used = 0;
  std::size_t capacity = 0;
};

struct GramMemo {
  const LegacyData* lexicon = nullptr;
  GramStore* store = nullptr;
  GramStore own;  // used when the lexicon's lifetime is not known
};

namespace {

// Ranks references as a stable sort by compare_entry_refs would and keeps the first `limit`.
// The flags, gram hits and frequency are compared from cached values first, so that the large
// fuzzy tables resolve their entries' texts only on ties; the input position breaks full ties,
// which keeps the result that of a stable sort.
std::vector<EntryRef> rank_and_cut(std::vector<EntryRef> refs, const LegacyData& lexicon,
                                   std::uint64_t limit) {
  struct Ranked {
    EntryRef ref;
    std::uint32_t frequency;
    std::size_t index;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    ranked.push_back({refs[i], lexicon.resolve_entry(refs[i].entry_id).frequency(), i});
  }
  auto before = [&](const Ranked& a, const Ranked& b) {
    if (a.ref.primary_exact != b.ref.primary_exact) return a.ref.primary_exact;
    if (a.ref.exact != b.ref.exact) return a.ref.exact;
    if (a.ref.alias != b.ref.alias) return a.ref.alias;
    if (a.ref.gram_hits != b.ref.gram_hits) return a.ref.gram_hits > b.ref.gram_hits;
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
    if (auto c = compare_entry_refs(a.ref, b.ref, lexicon); c != 0) return c < 0;
    return a.index < b.index;
  };
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, ranked.size()));
  if (keep < ranked.size()) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), before);
    ranked.resize(keep);
  } else {
    std::sort(ranked.begin(), ranked.end(), before);
  }
  std::vector<EntryRef> out;
  out.reserve(ranked.size());
  for (const auto& r : ranked) out.push_back(r.ref);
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

// The fuzzy outcome's table. Gram hits are counted in a dense per-thread array indexed by
// entry id, one add per posting: the bigrams of the skeleton keys ("sk", "k:") reach nearly
// every entry of the image, so a lookup adds up hundreds of thousands of postings. The few
// entries found under an exact or alias key are kept aside. Only the entries that can still
// make the cut become EntryRefs.
class FuzzyTable {
 public:
  static constexpr std::uint8_t kExact = 1;
  static constexpr std::uint8_t kAlias = 2;

  explicit FuzzyTable(std::size_t entry_count) : entry_count_(entry_count) {
    auto& hits = dense();
    if (hits.size() < entry_count_) hits.resize(entry_count_, 0);
  }
  ~FuzzyTable() {
    // ranked() clears the array as it reads it; this covers a table that was never ranked.
    if (!cleared_) std::fill_n(dense().begin(), entry_count_, 0u);
  }
  FuzzyTable(const FuzzyTable&) = delete;
  FuzzyTable& operator=(const FuzzyTable&) = delete;

  void mark(std::uint64_t id, std::uint8_t flag) { flagged_[id] |= flag; }

  // Adds `count` to every entry of a run of little-endian entry ids.
  void hit_all(ByteView run, std::uint64_t count) {
    std::uint32_t* const hits = dense().data();
    const std::size_t limit = entry_count_;
    const auto add = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
    const std::size_t n = run.size() / 4;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(run.data());
    std::size_t i = 0;
    while (i < n) {
      // The hot loop makes no call, so that everything it uses stays in registers.
      std::uint32_t id = 0;
      for (; i < n; ++i) {
        const unsigned char* p = bytes + 4 * i;
        id = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
             (std::uint32_t{p[3]} << 24);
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

  // Adds, for each of the lists, its occurrences times each entry's count in it. Sixteen
  // entries at a time, summed in 16-bit lanes while `lanes_fit` says no entry's sum can pass
  // 65535 (plain SSE2 on x86-64); one by one otherwise.
  void add_dense(const std::vector<std::pair<const DenseCounts*, std::uint32_t>>& lists,
                 bool lanes_fit) {
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    using Shorts16 = std::uint16_t __attribute__((vector_size(32)));
    using Shorts4 = std::uint16_t __attribute__((vector_size(8)));
    using Words4 = std::uint32_t __attribute__((vector_size(16)));
    std::uint32_t* const hits = dense().data();
    std::size_t n = entry_count_;
    std::vector<const std::uint8_t*> counts;
    std::vector<std::uint16_t> times;
    for (const auto& [list, count] : lists) {
      n = std::min(n, list->counts.size());
      counts.push_back(list->counts.data());
      times.push_back(static_cast<std::uint16_t>(count));
    }
    const std::size_t k = counts.size();
    std::size_t id = 0;
    if (lanes_fit) {
      for (; id + 16 <= n; id += 16) {
        Shorts16 sum = {};
        for (std::size_t g = 0; g < k; ++g) {
          Bytes16 c;
          std::memcpy(&c, counts[g] + id, sizeof c);
          sum += __builtin_convertvector(c, Shorts16) * times[g];
        }
        for (std::size_t q = 0; q < 4; ++q) {
          Shorts4 part;
          std::memcpy(&part, reinterpret_cast<const char*>(&sum) + 8 * q, sizeof part);
          Words4 h;
          std::memcpy(&h, hits + id + 4 * q, sizeof h);
          h += __builtin_convertvector(part, Words4);
          std::memcpy(hits + id + 4 * q, &h, sizeof h);
        }
      }
    }
    for (; id < n; ++id) {
      for (std::size_t g = 0; g < k; ++g) hits[id] += lists[g].second * counts[g][id];
    }
  }

  // The first `limit` references as a stable sort of the whole table would give them
  // (entries that tie on every key may come out in another order). Clears the counts.
  std::vector<EntryRef> ranked(const LegacyData& lexicon, std::uint64_t limit) {
    std::vector<std::uint32_t>& dense_hits = dense();
    std::uint32_t* hits = dense_hits.data();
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
      std::vector<std::uint64_t> best;  // min-heap of the largest hit counts seen
      best.reserve(wanted);
      auto offer = [&](std::uint64_t h) {
        if (best.size() < wanted) {
          best.push_back(h);
          std::push_heap(best.begin(), best.end(), std::greater<>());
        } else if (h > best.front()) {
          std::pop_heap(best.begin(), best.end(), std::greater<>());
          best.back() = h;
          std::push_heap(best.begin(), best.end(), std::greater<>());
        }
      };
      // Only counts above the heap's least (once it is full) can change it; blocks of eight
      // with none above it are passed over at once.
      std::uint32_t floor = 0;
      for_blocks_above(hits, entry_count_, floor, [&](std::size_t id) {
        const std::uint32_t h = hits[id];
        if (h <= floor) return;
        offer(h);
        if (best.size() == wanted) {
          floor = static_cast<std::uint32_t>(std::min<std::uint64_t>(best.front(), UINT32_MAX));
        }
      });
      for (const auto& [id, h] : overflow_) offer(h);
      threshold = best.size() < wanted ? 1 : best.front();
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
  static std::vector<std::uint32_t>& dense() {
    thread_local std::vector<std::uint32_t> hits;
    return hits;
  }

  std::size_t entry_count_;
  bool cleared_ = false;
  std::map<std::uint64_t, std::uint8_t> flagged_;
  std::map<std::uint64_t, std::uint64_t> overflow_;
};

std::size_t entry_count(const LegacyData& lexicon) {
  return lexicon.image.record_count(kEntries, 28);
}

// Dense per-entry counts of the long gram-key posting lists. The same few lists ("sk", "k:"
// and the common bigrams) come back in most span lookups; summing a dense array of counts is
// many times cheaper than walking the postings. The counts depend only on the immutable image,
// so a thread keeps them for as long as the lexicon they were read from lives. Lists shorter
// than an eighth of the entries are walked.
constexpr std::size_t kMemoGrams = 32;      // one decode, lexicon lifetime unknown
constexpr std::size_t kLastingGrams = 160;  // kept with a live lexicon

thread_local GramMemo* active_memo = nullptr;

struct LastingGrams {
  std::weak_ptr<const LegacyData> owner;
  GramStore store;
};

LastingGrams& lasting_grams() {
  thread_local LastingGrams grams;
  return grams;
}

// The dense counts of one posting run, or null when the run does not fit a byte per entry or
// the store is full.
const DenseCounts* dense_counts(GramStore& store, const std::string& gram, ByteView run,
                                std::size_t entry_count) {
  if (auto it = store.slots.find(gram); it != store.slots.end()) {
    return it->second == SIZE_MAX ? nullptr : &store.arrays[it->second];
  }
  if (store.used >= store.capacity) return nullptr;
  auto& pool = store.arrays;
  if (pool.size() <= store.used) pool.emplace_back();
  DenseCounts& dense = pool[store.used];
  dense.counts.assign(entry_count, 0);
  dense.most = 0;
  const std::size_t n = run.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = *read_u32_le(run, 4 * i);
    // An id past the entries or more than 255 repeats: the postings are walked instead.
    if (id >= entry_count || dense.counts[id] == 255) {
      store.slots.emplace(gram, SIZE_MAX);
      return nullptr;
    }
    dense.most = std::max(dense.most, ++dense.counts[id]);
  }
  store.slots.emplace(gram, store.used);
  return &pool[store.used++];
}

void count_gram_hits(const LegacyData& lexicon, const std::vector<std::string>& lookup_keys,
                     FuzzyTable& table) {
  // Every occurrence of a bigram in every key counts each of its postings once; summing the
  // occurrences first reads each gram key's postings only once.
  std::vector<std::pair<std::string, std::uint64_t>> grams;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& key : lookup_keys) {
    for (auto& bigram : char_bigrams(key)) {
      auto [it, inserted] = index.try_emplace(bigram, grams.size());
      if (inserted) grams.emplace_back(std::move(bigram), 0);
      ++grams[it->second].second;
    }
  }
  const std::size_t entries = entry_count(lexicon);
  GramMemo* memo = active_memo && active_memo->lexicon == &lexicon ? active_memo : nullptr;
  // The dense sums do not saturate; they are used only while no entry can reach 2^32 hits
  // (the sum of every list's length times its occurrences bounds them all).
  std::uint64_t bound = 0;
  struct Run {
    const std::string* gram;
    ByteView postings;
    std::uint64_t occurrences;
  };
  std::vector<Run> runs;
  for (const auto& [bigram, occurrences] : grams) {
    auto postings = lexicon.image.lookup(kGramKeys, kGramPostings, bigram);
    if (!postings || !*postings) continue;
    runs.push_back({&bigram, **postings, occurrences});
    const std::uint64_t length = (**postings).size() / 4;
    const std::uint64_t term = occurrences > UINT64_MAX / std::max<std::uint64_t>(length, 1)
                                   ? UINT64_MAX
                                   : length * occurrences;
    bound = bound > UINT64_MAX - term ? UINT64_MAX : bound + term;
  }
  const bool dense_ok = memo && bound < UINT32_MAX;
  std::vector<std::pair<const DenseCounts*, std::uint32_t>> dense_lists;
  std::uint64_t lane_bound = 0;
  for (const auto& run : runs) {
    if (dense_ok && run.postings.size() / 4 >= entries / 8) {
      if (const auto* counts = dense_counts(*memo->store, *run.gram, run.postings, entries)) {
        dense_lists.emplace_back(counts, static_cast<std::uint32_t>(run.occurrences));
        lane_bound += run.occurrences * counts->most;
        continue;
      }
    }
    table.hit_all(run.postings, run.occurrences);
  }
  if (!dense_lists.empty()) table.add_dense(dense_lists, lane_bound <= UINT16_MAX);
}

}  // namespace

GramCountScope::GramCountScope(const LegacyData& lexicon) {
  if (active_memo) return;  // an outer scope of this thread holds its own
  memo_ = std::make_unique<GramMemo>();
  memo_->lexicon = &lexicon;
  memo_->own.capacity = kMemoGrams;
  memo_->store = &memo_->own;
  active_memo = memo_.get();
}

GramCountScope::GramCountScope(const std::shared_ptr<const LegacyData>& lexicon) {
  if (active_memo || !lexicon) return;
  LastingGrams& lasting = lasting_grams();
  // A lexicon that has died, or another one, gets fresh counts: ids and postings differ.
  if (lasting.owner.lock() != lexicon) {
    lasting.store = GramStore{};
    lasting.owner = lexicon;
  }
  lasting.store.capacity = kLastingGrams;
  memo_ = std::make_unique<GramMemo>();
  memo_->lexicon = lexicon.get();
  memo_->store = &lasting.store;
  active_memo = memo_.get();
}

GramCountScope::~GramCountScope() {
  if (memo_ && active_memo == memo_.get()) active_memo = nullptr;
}

std::vector<EntryRef> lookup_span_entries(const WeightedSpanContext& context,
                                          const std::vector<std::string>& lookup_keys,
                                          std::string_view primary_key) {
  const LegacyData& lexicon = *context.lexicon;
  const std::uint64_t m = context.settings.max_entry_refs;
  const std::uint64_t at_least_one = std::max<std::uint64_t>(m, 1);

  // 1. The primary key's own entries.
  if (auto ids = lexicon.exact_key_entries(primary_key); !ids.empty()) {
    std::vector<EntryRef> refs;
    refs.reserve(ids.size());
    for (auto id : ids) {
      refs.push_back(EntryRef{.entry_id = id, .primary_exact = true, .exact = true});
    }
    return rank_and_cut(std::move(refs), lexicon, at_least_one);
  }

  if (context.settings.extended_search) {
    // 2. Exact entries of any lookup key shut out the alias entries.
    std::vector<EntryRef> exact_refs;
    std::vector<EntryRef> alias_refs;
    std::unordered_set<std::uint64_t> exact_seen;
    std::unordered_set<std::uint64_t> alias_seen;
    for (const auto& key : lookup_keys) {
      for (auto id : lexicon.exact_key_entries(key)) {
        if (exact_seen.insert(id).second) {
          exact_refs.push_back(EntryRef{.entry_id = id, .exact = true});
        }
      }
      for (auto id : lexicon.alias_key_entries(key)) {
        if (alias_seen.insert(id).second) {
          alias_refs.push_back(EntryRef{.entry_id = id, .alias = true});
        }
      }
    }
    if (!exact_refs.empty()) return rank_and_cut(std::move(exact_refs), lexicon, at_least_one);
    // 3. Alias entries alone, only for keys long enough not to be ambiguous.
    if (!alias_refs.empty() && char_count(primary_key) >= 4) {
      return rank_and_cut(std::move(alias_refs), lexicon, at_least_one);
    }
  }

  // 4. Fuzzy: exact, alias and gram-key hits together, no floor on the cut.
  if (m == 0) return {};
  FuzzyTable table(entry_count(lexicon));
  for (const auto& key : lookup_keys) {
    for (auto id : lexicon.exact_key_entries(key)) table.mark(id, FuzzyTable::kExact);
    for (auto id : lexicon.alias_key_entries(key)) table.mark(id, FuzzyTable::kAlias);
  }
  count_gram_hits(lexicon, lookup_keys, table);
  return table.ranked(lexicon, m);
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
                                           std::uint64_t end, std::string_view span_text) {
  const std::uint64_t limit = context.settings.max_span_candidates;
  if (limit == 0) return {};
  const std::vector<std::string> keys = roman_variants(span_text);
  if (keys.empty()) return {};
  const LegacyData& lexicon = *context.lexicon;
  const std::vector<EntryRef> refs = select_entry_refs(lookup_span_entries(context, keys, keys[0]));

  const std::vector<ScoringKey> scored_keys = scoring_keys(keys);
  std::vector<SpanCandidate> out;
  std::unordered_map<std::string, std::size_t> by_target;
  for (const auto& ref : refs) {
    auto candidate =
        candidate_from_entry(start, end, span_text, lexicon.resolve_entry(ref.entry_id),
                             scored_keys, ref.exact, ref.alias);
    if (!candidate) continue;
    auto [it, inserted] = by_target.try_emplace(candidate->target, out.size());
    if (inserted) {
      out.push_back(std::move(*candidate));
    } else if (compare_candidates(*candidate, out[it->second]) < 0) {
      out[it->second] = std::move(*candidate);
    }
  }
  sort_span_candidates(out);
  if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

}  // namespace lotrevan
