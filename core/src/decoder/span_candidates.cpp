#include "core/src/decoder/span_candidates.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/src/bytes.h"
#include "common/src/utf8.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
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

// Entry references keyed by entry id, in first-seen order.
class RefTable {
 public:
  explicit RefTable(std::size_t entry_count) : entry_count_(entry_count) {
    // A per-thread slot array indexed by entry id keeps the gram counting to one array
    // access per posting; the touched slots are cleared again on destruction.
    if (slots().size() < entry_count_) slots().resize(entry_count_, 0);
  }
  ~RefTable() { release_slots(); }
  RefTable(const RefTable&) = delete;
  RefTable& operator=(const RefTable&) = delete;

  EntryRef& at(std::uint64_t id) {
    if (id < entry_count_) {
      auto& slot = slots()[static_cast<std::size_t>(id)];
      if (slot == 0) {
        refs_.push_back(EntryRef{.entry_id = id});
        slot = static_cast<std::uint32_t>(refs_.size());
      }
      return refs_[slot - 1];
    }
    // Ids past the entries section cannot come from a valid image; keep them anyway, so that
    // resolving them reports the damage.
    auto [it, inserted] = overflow_.try_emplace(id, refs_.size());
    if (inserted) refs_.push_back(EntryRef{.entry_id = id});
    return refs_[it->second];
  }
  bool empty() const { return refs_.empty(); }
  std::vector<EntryRef> take() {
    release_slots();
    return std::move(refs_);
  }

 private:
  void release_slots() {
    auto& s = slots();
    for (const auto& ref : refs_) {
      if (ref.entry_id < entry_count_) s[static_cast<std::size_t>(ref.entry_id)] = 0;
    }
    overflow_.clear();
  }
  static std::vector<std::uint32_t>& slots() {
    thread_local std::vector<std::uint32_t> s;
    return s;
  }
  std::size_t entry_count_;
  std::vector<EntryRef> refs_;
  std::unordered_map<std::uint64_t, std::size_t> overflow_;
};

std::size_t entry_count(const LegacyData& lexicon) {
  return lexicon.image.record_count(kEntries, 28);
}

void count_gram_hits(const LegacyData& lexicon, const std::vector<std::string>& lookup_keys,
                     RefTable& table) {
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
  for (const auto& [bigram, occurrences] : grams) {
    auto postings = lexicon.image.lookup(kGramKeys, kGramPostings, bigram);
    if (!postings || !*postings) continue;
    const ByteView run = **postings;
    for (std::size_t offset = 0; offset + 4 <= run.size(); offset += 4) {
      table.at(*read_u32_le(run, offset)).gram_hits += occurrences;
    }
  }
}

}  // namespace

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
  RefTable table(entry_count(lexicon));
  for (const auto& key : lookup_keys) {
    for (auto id : lexicon.exact_key_entries(key)) table.at(id).exact = true;
    for (auto id : lexicon.alias_key_entries(key)) table.at(id).alias = true;
  }
  count_gram_hits(lexicon, lookup_keys, table);
  return rank_and_cut(table.take(), lexicon, m);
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

  std::vector<SpanCandidate> out;
  std::unordered_map<std::string, std::size_t> by_target;
  for (const auto& ref : refs) {
    auto candidate = candidate_from_entry(
        start, end, span_text, lexicon.resolve_entry(ref.entry_id), keys, ref.exact, ref.alias);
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
