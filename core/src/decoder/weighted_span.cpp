#include "core/src/decoder/weighted_span.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/src/decoder/numeric.h"
#include "core/src/decoder/proposer_candidates.h"
#include "core/src/decoder/span_lattice.h"
#include "core/src/decoder/span_lookup.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
namespace {

// Stage bonuses in the shape part.
constexpr std::int32_t kExactWholeKeyBonus = 30000;
constexpr std::int32_t kWholeInputDictionaryBonus = 26000;
constexpr std::int32_t kProposerPathBonus = 18000;
// Whole-output history: min(count, 12) × 140.
constexpr std::uint64_t kOutputHistoryCap = 12;
constexpr std::int32_t kOutputHistoryStep = 140;
// Whole-input candidates that qualify as paths (and for the frequency boost).
constexpr std::uint64_t kWholeInputMinChars = 5;
constexpr double kWholeInputMinConfidence = 0.72;

bool is_single_word(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : to_u32(text)) {
    if (is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words == 1;
}

// A one-word whole-input reading with good confidence of a word the lexicon counts.
bool qualifies_whole_input(const SpanCandidate& candidate, const LegacyData& lexicon) {
  return candidate.confidence >= kWholeInputMinConfidence && is_single_word(candidate.target) &&
         lexicon.legacy_target_frequency(candidate.target) >= 2;
}

struct SearchState {
  const WeightedSpanContext& context;
  const DecodeRequest& request;
  const DecodeBudget& budget;
  DecodeScratch* scratch;
  std::u32string chars;
  std::uint64_t n = 0;
  std::uint64_t final_cut = 0;
  std::optional<std::vector<DecodePath>> variants;  // computed once per search

  bool budget_spent() const { return budget.exceeded(); }

  const std::vector<DecodePath>& variant_list() {
    if (!variants) {
      variants =
          variant_paths(context, request.history, request.composition, chars, budget, scratch);
    }
    return *variants;
  }

  DecodePath extend(DecodePath path, const SpanCandidate& candidate) const {
    return extend_path(context, std::move(path), candidate, request.history, request.composition,
                       scratch);
  }

  void finish(DecodePath& path, std::int32_t bonus) const {
    path.parts[kShapePart] = wrapping_add(path.parts[kShapePart], bonus);
    add_output_history_bonus(path, request.history, kOutputHistoryCap, kOutputHistoryStep);
  }

  // Extends `path` with `candidate` into its end's bucket, keeping the bucket sorted and cut.
  void beam_step(std::vector<std::vector<DecodePath>>& buckets, const DecodePath& path,
                 const SpanCandidate& candidate) const {
    const DecoderSettings& settings = context.settings;
    const std::size_t width =
        static_cast<std::size_t>(std::max<std::uint64_t>(settings.beam_width, 1));
    auto& bucket = buckets[static_cast<std::size_t>(candidate.end)];
    const auto parts =
        extension_parts(context, path, candidate, request.history, request.composition, scratch);
    // A full bucket keeps no path with a lower total than its last one: such a path ranks
    // after all of them, so it is not built.
    if (bucket.size() >= width &&
        weighted_total(parts, settings.weights) < weighted_total(bucket.back(), settings.weights)) {
      return;
    }
    place(bucket, grow_path(path, candidate, parts), width);
  }

  // Inserting after every path that does not rank after it is what a stable sort of the
  // bucket with the new path appended would give.
  void place(std::vector<DecodePath>& bucket, DecodePath path, std::size_t width) const {
    auto at = std::upper_bound(bucket.begin(), bucket.end(), path,
                               [&](const DecodePath& a, const DecodePath& b) {
                                 return compare_paths(a, b, context.settings) < 0;
                               });
    if (static_cast<std::size_t>(at - bucket.begin()) >= width) return;
    bucket.insert(at, std::move(path));
    if (bucket.size() > width) bucket.resize(width);
  }

  std::vector<std::vector<DecodePath>> empty_buckets() const {
    std::vector<std::vector<DecodePath>> buckets(static_cast<std::size_t>(n + 1));
    buckets[0].push_back(DecodePath{});
    return buckets;
  }
};

// Stage 1: the whole input as one known key.
std::vector<DecodePath> exact_whole_key_paths(SearchState& state) {
  std::vector<DecodePath> paths;
  const std::string& normalized = state.request.composition.normalized;
  auto found = state.context.lexicon->image.lookup(kExactKeys, kExactPostings, normalized);
  if (!found || !*found) return paths;
  for (const auto& candidate :
       span_candidates(state.context, 0, state.n, normalized, state.scratch)) {
    DecodePath path = state.extend(DecodePath{}, candidate);
    state.finish(path, kExactWholeKeyBonus);
    paths.push_back(std::move(path));
  }
  return paths;
}

// Stage 2: a beam over the spans the proposer suggests; the completed paths.
std::vector<DecodePath> proposer_beam(SearchState& state) {
  const SpanProposer& proposer = *state.context.proposer;
  const std::string& normalized = state.request.composition.normalized;
  auto buckets = state.empty_buckets();
  for (std::uint64_t p = 0; p < state.n; ++p) {
    if (state.budget_spent()) break;
    if (buckets[static_cast<std::size_t>(p)].empty()) continue;
    for (std::uint64_t e : proposer.propose_span_ends(normalized, p, state.chars)) {
      if (e <= p || e > state.n) continue;
      const std::string span =
          to_utf8(std::u32string_view(state.chars)
                      .substr(static_cast<std::size_t>(p), static_cast<std::size_t>(e - p)));
      const auto candidates = proposer_span_candidates(state.context, p, e, span, normalized);
      if (candidates.empty()) continue;
      // Every candidate ends at e > p, so bucket p does not change below.
      const auto& bucket = buckets[static_cast<std::size_t>(p)];
      for (const auto& path : bucket) {
        for (const auto& candidate : candidates) state.beam_step(buckets, path, candidate);
      }
    }
  }
  auto completed = std::move(buckets[static_cast<std::size_t>(state.n)]);
  for (auto& path : completed) state.finish(path, kProposerPathBonus);
  sort_and_cut_paths(completed, state.context.settings, state.final_cut);
  return completed;
}

// Offers a whole-input candidate to the pool: one per target, the better-ranked one kept.
void offer_to_pool(std::vector<SpanCandidate>& pool,
                   std::unordered_map<std::string, std::size_t>& by_target,
                   SpanCandidate candidate) {
  auto [it, inserted] = by_target.try_emplace(candidate.target, pool.size());
  if (inserted) {
    pool.push_back(std::move(candidate));
  } else if (compare_candidates(candidate, pool[it->second]) < 0) {
    pool[it->second] = std::move(candidate);
  }
}

// Stage 3: single-span readings of the whole input from the lexicon and the proposer.
std::vector<DecodePath> whole_input_dictionary_paths(SearchState& state) {
  std::vector<DecodePath> paths;
  if (state.budget_spent()) return paths;
  const WeightedSpanContext& context = state.context;
  const LegacyData& lexicon = *context.lexicon;
  const std::string& normalized = state.request.composition.normalized;
  const std::uint64_t n = state.n;

  std::vector<SpanCandidate> pool;
  std::unordered_map<std::string, std::size_t> by_target;
  const std::vector<std::string> keys = roman_variants(normalized);
  if (!keys.empty()) {
    const auto refs = select_entry_refs(lookup_span_entries(context, keys, keys[0], state.scratch));
    const auto scored_keys = scoring_keys(keys);
    for (const auto& ref : refs) {
      auto candidate = candidate_from_entry(0, n, normalized, lexicon.resolve_entry(ref.entry_id),
                                            scored_keys, ref.exact, ref.alias);
      if (!candidate) continue;
      // Frequent one-word readings of a long input get a boost that grows with frequency.
      if (n >= kWholeInputMinChars && qualifies_whole_input(*candidate, lexicon)) {
        const double f = lexicon.legacy_target_frequency(candidate->target);
        const std::int32_t r = round_to_i32(std::log(f + 1.0) * 420.0);
        candidate->score = wrapping_add(candidate->score, std::min(r, 2400) + 2800);
        candidate->display_score = display_score_of(candidate->score);
      }
      offer_to_pool(pool, by_target, std::move(*candidate));
    }
    for (auto& candidate : proposer_span_candidates(context, 0, n, normalized, normalized)) {
      offer_to_pool(pool, by_target, std::move(candidate));
    }
  }
  sort_span_candidates(pool);
  if (pool.size() > context.settings.max_span_candidates) {
    pool.resize(static_cast<std::size_t>(context.settings.max_span_candidates));
  }
  if (n < kWholeInputMinChars) return paths;
  for (const auto& candidate : pool) {
    if (!qualifies_whole_input(candidate, lexicon)) continue;
    DecodePath path = state.extend(DecodePath{}, candidate);
    state.finish(path, kWholeInputDictionaryBonus);
    paths.push_back(std::move(path));
  }
  return paths;
}

bool has_long_enough_variant_segment(const Composition& composition) {
  for (const auto& variant : composition.variants) {
    for (const auto& segment : variant) {
      if (segment_long_enough(segment)) return true;
    }
  }
  return false;
}

// Stage 5: the lattice beam's completed paths, reading each start position's candidates from
// `entry_at`; none when the budget ran out while an entry was built. Over a lattice built
// whole the beam stops where the budget runs out and keeps what it completed; a lattice built
// as the beam goes watches the budget before each entry it builds.
template <bool kBuiltWhole, typename EntryAt>
std::optional<std::vector<DecodePath>> lattice_beam(SearchState& state,
                                                    const std::vector<bool>& gaps,
                                                    EntryAt&& entry_at) {
  auto buckets = state.empty_buckets();
  const std::size_t width =
      static_cast<std::size_t>(std::max<std::uint64_t>(state.context.settings.beam_width, 1));
  for (std::uint64_t p = 0; p < state.n; ++p) {
    if constexpr (kBuiltWhole) {
      if (state.budget_spent()) break;
    }
    auto& bucket = buckets[static_cast<std::size_t>(p)];
    // A path that ends at a separator between tokens goes on from the next position.
    if (gaps[static_cast<std::size_t>(p)]) {
      for (auto& path : bucket) {
        state.place(buckets[static_cast<std::size_t>(p + 1)], std::move(path), width);
      }
      bucket.clear();
      continue;
    }
    if (bucket.empty()) continue;
    const std::vector<SpanCandidate>* candidates = entry_at(p);
    if (!candidates) return std::nullopt;
    for (const auto& path : bucket) {
      for (const auto& candidate : *candidates) state.beam_step(buckets, path, candidate);
    }
  }
  auto completed = std::move(buckets[static_cast<std::size_t>(state.n)]);
  for (auto& path : completed) state.finish(path, 0);
  return completed;
}

// The lattice built as the beam reaches each position: no path reaches some positions, and
// their spans are never looked up.
std::optional<std::vector<DecodePath>> lazy_lattice_beam(SearchState& state) {
  LazySpanLattice lattice(state.context, state.request.composition, state.chars, state.budget,
                          state.scratch);
  return lattice_beam<false>(state, lattice.gaps(), [&](std::uint64_t p) { return lattice.at(p); });
}

SearchState make_state(const WeightedSpanContext& context, const DecodeRequest& request,
                       const DecodeBudget& budget, DecodeScratch* scratch) {
  SearchState state{context, request, budget, scratch, to_u32(request.composition.normalized),
                    0,       0,       {}};
  state.n = state.chars.size();
  state.final_cut = std::max(context.settings.max_candidates, context.settings.beam_width);
  return state;
}

void append(std::vector<DecodePath>& to, std::vector<DecodePath> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::optional<std::vector<DecodePath>> lattice_paths(const WeightedSpanContext& context,
                                                     const DecodeRequest& request,
                                                     const DecodeBudget& budget,
                                                     DecodeScratch* scratch) {
  SearchState state = make_state(context, request, budget, scratch);
  return lazy_lattice_beam(state);
}

std::optional<std::vector<DecodePath>> lattice_paths_direct(const WeightedSpanContext& context,
                                                            const DecodeRequest& request,
                                                            const DecodeBudget& budget,
                                                            DecodeScratch* scratch) {
  SearchState state = make_state(context, request, budget, scratch);
  auto lattice = span_lattice(context, request.composition, state.chars, budget, scratch);
  if (!lattice) return std::nullopt;
  return lattice_beam<true>(
      state, token_gaps(request.composition, state.chars),
      [&](std::uint64_t p) { return &(*lattice)[static_cast<std::size_t>(p)]; });
}

std::vector<DecodePath> search_paths(const WeightedSpanContext& context,
                                     const DecodeRequest& request, const DecodeBudget& budget,
                                     DecodeScratch* scratch) {
  SearchState state = make_state(context, request, budget, scratch);
  if (state.n == 0) return {};
  const DecoderSettings& settings = context.settings;

  std::vector<DecodePath> exact;
  if (!state.budget_spent()) exact = exact_whole_key_paths(state);

  if (settings.extended_search && context.proposer) {
    std::vector<DecodePath> result = proposer_beam(state);
    if (!result.empty()) {
      append(result, whole_input_dictionary_paths(state));
      append(result, std::move(exact));
      append(result, state.variant_list());
      sort_and_cut_paths(result, settings, state.final_cut);
      return result;
    }
  }

  if (settings.extended_search && has_long_enough_variant_segment(request.composition)) {
    if (!state.variant_list().empty()) {
      std::vector<DecodePath> result = state.variant_list();
      append(result, std::move(exact));
      sort_and_cut_paths(result, settings, state.final_cut);
      return result;
    }
  }

  auto lattice_result = lazy_lattice_beam(state);
  if (!lattice_result) return state.variant_list();
  std::vector<DecodePath> result = std::move(*lattice_result);
  append(result, std::move(exact));
  append(result, state.variant_list());
  sort_and_cut_paths(result, settings, state.final_cut);
  return result;
}

std::vector<Candidate> candidates_from_paths(const std::vector<DecodePath>& paths,
                                             const DecoderSettings& settings) {
  std::int32_t best = std::numeric_limits<std::int32_t>::min();
  for (const auto& path : paths) best = std::max(best, weighted_total(path, settings.weights));
  const double denominator = static_cast<double>(std::max(best, 1));

  // The paths are the search's final cut, a few dozen at most: a scan for a repeated text is
  // cheaper than hashing every text.
  std::vector<Candidate> candidates;
  candidates.reserve(paths.size());
  for (const auto& path : paths) {
    std::string text = path_output_text(path);
    // A repeated text adds only its proposer flag to the first candidate with that text.
    if (auto it = std::find_if(candidates.begin(), candidates.end(),
                               [&](const Candidate& c) { return c.text == text; });
        it != candidates.end()) {
      const bool from_model =
          std::any_of(path.segments.begin(), path.segments.end(),
                      [](const auto& segment) { return segment.from_proposer; });
      if (from_model) it->from_model = true;
      continue;
    }
    Candidate& candidate = candidates.emplace_back();
    candidate.text = std::move(text);
    const double total = static_cast<double>(weighted_total(path, settings.weights));
    candidate.score = static_cast<std::uint16_t>(
        std::clamp(round_to_i32(total / denominator * 10000.0), 0, 10000));
    double confidence_sum = 0.0;
    bool from_model = false;
    bool verified = true;
    candidate.segments.reserve(path.segments.size());
    for (const auto& segment : path.segments) {
      confidence_sum += segment.confidence;
      from_model = from_model || segment.from_proposer;
      verified = verified && segment.in_lexicon;
      candidate.segments.push_back({segment.span_text, segment.target, segment.display_score});
    }
    const double count = path.segments.empty() ? 1.0 : static_cast<double>(path.segments.size());
    candidate.confidence = static_cast<std::uint16_t>(
        std::clamp(round_to_i32(confidence_sum / count * 10000.0), 0, 10000));
    candidate.from_model = from_model;
    candidate.lexicon_verified = verified;
  }
  return candidates;
}

DecodeOutcome weighted_span_decode(const WeightedSpanContext& context, const DecodeRequest& request,
                                   DecodeClock clock) {
  // With extended search the stages watch the budget and go on with what they have. Without
  // it the search watches the same points and simply stops once the budget is spent: such an
  // outcome would fail the gate anyway, and a long input can otherwise run for many budgets.
  const DecodeBudget budget{clock, clock.now(), context.settings.wfst_budget_ms, true};
  DecodeOutcome outcome;
  outcome.decoder = kWeightedSpanDecoderLabel;
  if (request.composition.normalized.empty()) {
    outcome.failure = DecodeFailure::EmptyResult;
  } else {
    const ScratchLease scratch(context.scratch_pool.get());
    const auto paths = search_paths(context, request, budget, scratch.get());
    if (paths.empty()) {
      outcome.failure = budget.exceeded() ? DecodeFailure::Timeout : DecodeFailure::EmptyResult;
    } else {
      outcome.candidates = candidates_from_paths(paths, context.settings);
    }
  }
  outcome.elapsed_us = budget.elapsed_us();
  return outcome;
}

}  // namespace lotrevan
