#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/decoder/decode_types.h"
#include "core/src/decoder/span_candidate.h"

namespace lotrevan {

// Indexes of a path's five score parts.
enum PathPart : std::size_t {
  kCandidatePart = 0,
  kShapePart = 1,
  kCountsPart = 2,
  kTagsPart = 3,
  kHistoryPart = 4,
};

// A partial or complete cover of the input by span candidates.
struct DecodePath {
  std::vector<SpanCandidate> segments;
  std::vector<std::string> roman_keys;
  std::vector<std::string> output_words;
  std::vector<std::optional<std::string>> last_tags;
  std::uint64_t last_end = 0;
  std::array<std::int32_t, 5> parts{};
};

struct DecodeScratch;

// Appends `candidate` (whose span starts at the path's last_end) and scores the extension:
// candidate score, span shape and composer agreement, word counts, tag bigram, user history.
// Under a zero counts weight the counts part is left as it was (it cannot change a total).
// With a scratch (one decode's), each word's counts and each word pair's and tag pair's value
// are looked up in the image once per decode; results are the same without.
DecodePath extend_path(const WeightedSpanContext& context, DecodePath path,
                       const SpanCandidate& candidate, const UserHistory& history,
                       const Composition& composition, DecodeScratch* scratch = nullptr);

// extend_path in two steps, for callers that may drop the extension once they see its score:
// the score parts the extended path would have, then the path grown with them.
std::array<std::int32_t, 5> extension_parts(const WeightedSpanContext& context,
                                            const DecodePath& path, const SpanCandidate& candidate,
                                            const UserHistory& history,
                                            const Composition& composition,
                                            DecodeScratch* scratch = nullptr);
DecodePath grow_path(DecodePath&& path, const SpanCandidate& candidate,
                     const std::array<std::int32_t, 5>& parts);
DecodePath grow_path(const DecodePath& path, const SpanCandidate& candidate,
                     const std::array<std::int32_t, 5>& parts);

// The shortest composer segment the decoder trusts: 2 characters for a piece, else 3.
bool segment_long_enough(const ComposerSegment& segment);

// Sum of weight × part, wrapping in 32 bits.
std::int32_t weighted_total(const DecodePath& path, const std::array<std::int32_t, 5>& weights);
std::int32_t weighted_total(const std::array<std::int32_t, 5>& parts,
                            const std::array<std::int32_t, 5>& weights);

// less: `a` ranks before `b`. Larger total, fewer segments, further end, more output
// characters, then output text and roman keys ascending by bytes.
std::strong_ordering compare_paths(const DecodePath& a, const DecodePath& b,
                                   const DecoderSettings& settings);

// The output words joined with no separator.
std::string path_output_text(const DecodePath& path);

// Adds min(count of the whole output text, cap) × step to the history part.
void add_output_history_bonus(DecodePath& path, const UserHistory& history, std::uint64_t cap,
                              std::int32_t step);

// Stable sort by compare_paths, then a cut to `limit` paths.
void sort_and_cut_paths(std::vector<DecodePath>& paths, const DecoderSettings& settings,
                        std::uint64_t limit);

}  // namespace lotrevan
