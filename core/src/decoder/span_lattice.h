#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_clock.h"
#include "core/src/decoder/decode_path.h"
#include "core/src/decoder/decode_types.h"
#include "core/src/decoder/span_candidate.h"

namespace lotrevan {

struct DecodeScratch;

// Entry i: the candidates of the spans starting at character i, best first, capped.
using SpanLattice = std::vector<std::vector<SpanCandidate>>;

// For a composition split into tokens, the positions between them (runs of separators): no
// span holds one, and a path that reaches one goes on from the next token. All false for any
// other composition. One flag per character of `chars`.
std::vector<bool> token_gaps(const Composition& composition, std::u32string_view chars);

// The lattice one start position at a time, each built when first asked for: a search that
// never reaches a position never looks up its spans. `chars` and the other arguments must
// outlive it.
class LazySpanLattice {
 public:
  LazySpanLattice(const WeightedSpanContext& context, const Composition& composition,
                  std::u32string_view chars, const DecodeBudget& budget, DecodeScratch* scratch);

  // span_lattice's entry at `i`; none when the budget ran out before it was built.
  const std::vector<SpanCandidate>* at(std::uint64_t i);
  // token_gaps of the composition.
  const std::vector<bool>& gaps() const { return gaps_; }

 private:
  void build(std::uint64_t i, std::vector<SpanCandidate>& gathered);

  const WeightedSpanContext& context_;
  std::u32string_view chars_;
  const DecodeBudget& budget_;
  DecodeScratch* scratch_;
  std::vector<std::vector<std::uint64_t>> variant_ends_;  // per start
  std::vector<std::vector<std::uint64_t>> short_ends_;    // per start
  std::vector<bool> gaps_;
  std::vector<std::uint64_t> limits_;  // per start: no span reaches past it
  SpanLattice entries_;
  std::vector<bool> built_;
  std::vector<std::uint64_t> lengths_;  // the span lengths of the entry being built
  std::string span_text_;               // the span being looked up
};

// The spans worth decoding at every position of `chars` (the normalized input's characters),
// each decoded with span_candidates. None when the budget ran out while it was built.
std::optional<SpanLattice> span_lattice(const WeightedSpanContext& context,
                                        const Composition& composition, std::u32string_view chars,
                                        const DecodeBudget& budget,
                                        DecodeScratch* scratch = nullptr);

// At most one complete path straight from the composer: along the first variant that tiles
// the input with long-enough segments, or (extended search only) along its long segments
// with the gaps filled.
std::vector<DecodePath> variant_paths(const WeightedSpanContext& context,
                                      const UserHistory& history, const Composition& composition,
                                      std::u32string_view chars, const DecodeBudget& budget,
                                      DecodeScratch* scratch = nullptr);

}  // namespace lotrevan
