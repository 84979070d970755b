#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/span_candidate.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/entry_ref.h"

namespace lotrevan {

// While a scope lives (one decode), span_candidates on this thread for this context prepares each
// dictionary entry's match keys once and answers a span text it has already answered from
// memory. Everything remembered derives from the immutable lexicon and the context's settings
// and is forgotten when the scope ends; results are the same with or without a scope. Scopes
// do not nest: an inner one does nothing.
class SpanMemoScope {
 public:
  explicit SpanMemoScope(const WeightedSpanContext& context);
  ~SpanMemoScope();
  SpanMemoScope(const SpanMemoScope&) = delete;
  SpanMemoScope& operator=(const SpanMemoScope&) = delete;

 private:
  bool active_ = false;
};

// The dictionary entries of a span's lookup keys, ranked by compare_entry_refs and cut to
// max_entry_refs: the primary key's exact entries, else (extended search) the exact entries of
// any key, else (extended search, primary key of 4 or more characters) their alias entries,
// else the fuzzy outcome over exact, alias and gram-key hits.
std::vector<EntryRef> lookup_span_entries(const WeightedSpanContext& context,
                                          const std::vector<std::string>& lookup_keys,
                                          std::string_view primary_key);

// The same in its direct form, which counts every gram posting of every entry: what the
// context's gram block index computes by bounds must equal it (kept as its reference).
std::vector<EntryRef> lookup_span_entries_direct(const WeightedSpanContext& context,
                                                 const std::vector<std::string>& lookup_keys,
                                                 std::string_view primary_key);

// The lexicon candidates of the span [start, end), one per target, best first, at most
// max_span_candidates.
std::vector<SpanCandidate> span_candidates(const WeightedSpanContext& context, std::uint64_t start,
                                           std::uint64_t end, std::string_view span_text);

// Keeps only the references found under the primary key when there are any, then only those
// found under an exact key when there are any.
std::vector<EntryRef> select_entry_refs(std::vector<EntryRef> refs);

}  // namespace lotrevan
