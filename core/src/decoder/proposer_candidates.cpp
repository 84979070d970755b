/*
 * Turns a proposer's suggestions for a span into scored span candidates. proposer_span_candidates
 * looks in the shared cache, asks the proposer on a miss, stores a non-empty answer and passes
 * each proposal through proposal_to_candidate. The cache is locked separately for the lookup and
 * the store.
 */
#include "core/src/decoder/proposer_candidates.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/src/decoder/numeric.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {

std::optional<SpanCandidate> proposal_to_candidate(SpanProposal proposal,
                                                   const WeightedSpanContext& context,
                                                   std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text) {
  if (proposal.target.empty()) return std::nullopt;
  const LegacyData& lexicon = *context.lexicon;
  // Both lexicon lookups need the target, so they come before it is moved into the candidate.
  const bool in_lexicon = !lexicon.roman_keys_for_target(proposal.target).empty();
  const std::uint32_t frequency = lexicon.legacy_target_frequency(proposal.target);
  // The clamp keeps confidence at 1.0 or below and the product with 5200 at 52,000,000 or less,
  // within 32 bits.
  const std::uint32_t proposal_score = std::min<std::uint32_t>(proposal.score, 10000);
  const std::uint64_t len = end > start ? end - start : 0;

  std::int32_t score = static_cast<std::int32_t>(static_cast<std::uint32_t>(len) * 220u);
  score = wrapping_add(score, static_cast<std::int32_t>(proposal_score * 5200 / 10000));
  // Adding 1 makes an unknown frequency of 0 contribute nothing. A span of length 4 with proposal
  // score 5000 and frequency 0 gets 880 + 2600 + 0 + 3200 = 6680.
  score = wrapping_add(score, round_to_i32(std::log(static_cast<double>(frequency) + 1.0) * 120.0));
  score = wrapping_add(score, 3200);

  SpanCandidate candidate;
  candidate.span_text = std::string(span_text);
  candidate.target = std::move(proposal.target);
  candidate.roman_key = proposal.roman.empty() ? std::string(span_text) : std::move(proposal.roman);
  candidate.start = start;
  candidate.end = end;
  candidate.confidence = static_cast<double>(proposal_score) / 10000.0;
  candidate.score = score;
  candidate.display_score = display_score_of(score);
  candidate.from_proposer = true;
  candidate.in_lexicon = in_lexicon;
  return candidate;
}

std::vector<SpanCandidate> proposer_span_candidates(const WeightedSpanContext& context,
                                                    std::uint64_t start, std::uint64_t end,
                                                    std::string_view span_text,
                                                    std::string_view input) {
  if (!context.proposer) return {};
  // The key holds the whole input and the position, so the same span text elsewhere is a separate
  // entry.
  ProposalCacheKey key{std::string(input), std::string(span_text), start, end};

  std::optional<std::vector<SpanProposal>> proposals;
  ProposalCache& cache = *context.proposal_cache;
  // A poisoned cache skips the body and counts as a miss.
  cache.with_lock([&](ProposalMap& map) {
    if (auto it = map.find(key); it != map.end()) proposals = it->second;
  });

  if (!proposals) {
    // No lock here: the proposer may run a model inference.
    proposals =
        context.proposer->propose_candidates(SpanRequest{key.input, key.span, key.start, key.end});
    // An empty answer is not stored, so the same span asks the proposer again next time.
    if (!proposals->empty()) {
      cache.with_lock([&](ProposalMap& map) {
        if (map.size() >= kProposalCacheCapacity) map.clear();
        // Another thread may have stored this key between the two locks; the newer answer replaces
        // it. The proposals are copied because the loop below moves from them.
        map.insert_or_assign(std::move(key), *proposals);
      });
    }
  }

  std::vector<SpanCandidate> candidates;
  candidates.reserve(proposals->size());
  for (auto& proposal : *proposals) {
    if (auto candidate =
            proposal_to_candidate(std::move(proposal), context, start, end, span_text)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  return candidates;
}

}  // namespace lotrevan
