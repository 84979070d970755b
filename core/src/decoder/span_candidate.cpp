/*
 * Ranks span candidates by a chain of keys, each consulted only when the ones before it tie, and
 * sorts lists best first on that ranking.
 */
#include "core/src/decoder/span_candidate.h"

#include <algorithm>

#include "core/src/decoder/numeric.h"

namespace lotrevan {

std::uint16_t display_score_of(std::int32_t score) {
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(score, 0, 10000));
}

std::strong_ordering compare_candidates(const SpanCandidate& a, const SpanCandidate& b) {
  // Operands are swapped where larger is better: 900 against 700 gives less, so 900 sorts first.
  if (a.score != b.score) return b.score <=> a.score;
  const auto la = a.span_length();
  const auto lb = b.span_length();
  if (la != lb) return lb <=> la;
  if (auto c = total_order(b.confidence, a.confidence); c != 0) return c;
  if (auto c = a.roman_key.compare(b.roman_key); c != 0) return c <=> 0;
  return a.target.compare(b.target) <=> 0;
}

void sort_span_candidates(std::vector<SpanCandidate>& candidates) {
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const SpanCandidate& a, const SpanCandidate& b) { return compare_candidates(a, b) < 0; });
}

}  // namespace lotrevan
