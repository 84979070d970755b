#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_types.h"
#include "core/src/decoder/span_candidate.h"
#include "core/src/roman_lookup/entry_ref.h"

namespace lotrevan {

struct DecodeScratch;

// The dictionary entries of a span's lookup keys, ranked by compare_entry_refs and cut to
// max_entry_refs: the primary key's exact entries, else (extended search) the exact entries of
// any key, else (extended search, primary key of 4 or more characters) their alias entries,
// else the fuzzy outcome over exact, alias and gram-key hits. `scratch` is the decode's working
// memory (without one the lookup allocates its own).
std::vector<EntryRef> lookup_span_entries(const WeightedSpanContext& context,
                                          const std::vector<std::string>& lookup_keys,
                                          std::string_view primary_key,
                                          DecodeScratch* scratch = nullptr);

// The same in its direct form, which counts every gram posting of every entry: what the
// context's gram block index computes by bounds must equal it (kept as its reference).
std::vector<EntryRef> lookup_span_entries_direct(const WeightedSpanContext& context,
                                                 const std::vector<std::string>& lookup_keys,
                                                 std::string_view primary_key,
                                                 DecodeScratch* scratch = nullptr);

// The lexicon candidates of the span [start, end), one per target, best first, at most
// max_span_candidates. With a scratch, each entry is prepared once per decode and a span text
// already answered in this decode is answered from its memo; results are the same without.
std::vector<SpanCandidate> span_candidates(const WeightedSpanContext& context, std::uint64_t start,
                                           std::uint64_t end, std::string_view span_text,
                                           DecodeScratch* scratch = nullptr);

// Keeps only the references found under the primary key when there are any, then only those
// found under an exact key when there are any.
std::vector<EntryRef> select_entry_refs(std::vector<EntryRef> refs);

}  // namespace lotrevan
