#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lotrevan {

// One reading of one span of the normalized input, from the lexicon or the span proposer.
struct SpanCandidate {
  std::string span_text;
  std::string target;
  std::string roman_key;
  std::optional<std::string> first_tag;
  std::optional<std::string> last_tag;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double confidence = 0.0;  // 0..1
  std::int32_t score = 0;
  std::uint16_t display_score = 0;  // score clamped to 0..10000
  bool from_proposer = false;
  bool in_lexicon = false;

  // end − start, 0 when end is smaller.
  std::uint64_t span_length() const { return end > start ? end - start : 0; }
};

// score clamped to 0..10000.
std::uint16_t display_score_of(std::int32_t score);

// The one order of candidates: higher score, longer span, higher confidence (totalOrder),
// then roman key and target ascending by bytes. less sorts first.
std::strong_ordering compare_candidates(const SpanCandidate& a, const SpanCandidate& b);

// Stable sort by compare_candidates.
void sort_span_candidates(std::vector<SpanCandidate>& candidates);

}  // namespace lotrevan
