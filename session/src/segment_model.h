#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/decoder/modes.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/user_history.h"

namespace lotrevan {

struct LegacyData;

// One segment of a phrase candidate.
struct PhraseSegment {
  std::string input;                     // the romanized text of the span
  std::string output;                    // its Khmer text
  std::vector<std::string> roman_hints;  // at most 3 romanized keys of `output`

  friend bool operator==(const PhraseSegment&, const PhraseSegment&) = default;
};

// One whole-input reading, made from a hybrid_decode candidate (score and confidence dropped).
struct PhraseCandidate {
  std::string text;  // as decoded, not collapsed
  std::vector<PhraseSegment> segments;
  bool from_model = false;
  bool lexicon_verified = false;

  friend bool operator==(const PhraseCandidate&, const PhraseCandidate&) = default;
};

// One segment of the segmented preview. `start` and `end` count the characters of the pieces
// before it (the first starts at 0, each next where the previous ends); they are not positions
// looked up in the preview's raw text.
struct PreviewSegment {
  std::string piece;
  std::vector<std::string> alternatives;  // at most 10, the preferred text first
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t selected = 0;  // may be stale: check it against `alternatives`

  friend bool operator==(const PreviewSegment&, const PreviewSegment&) = default;
};

struct SegmentedPreview {
  std::string raw_text;  // the romanized text the preview was computed for
  std::vector<PreviewSegment> segments;
  std::uint64_t focus = 0;  // may be stale: check it against `segments`

  friend bool operator==(const SegmentedPreview&, const SegmentedPreview&) = default;
};

// A (romanized piece, Khmer output) pair of a span split.
using SpanPair = std::pair<std::string, std::string>;

inline constexpr std::size_t kMaxPreviewAlternatives = 10;
inline constexpr std::size_t kMaxRomanHints = 3;

// The steps below are the session's, written over (engine, history, text) so that the
// refinement worker can run them with its own engine and history copy.

// The candidate list of a romanized text: the decode's texts, without repeats, the exact
// dictionary forms first.
std::vector<std::string> candidate_list_for(const Transliterator& engine,
                                            const UserHistory& history, std::string_view text);

// One phrase candidate per candidate, in order, each segment with its first 3 hints
// (computed against the segment's own romanized text).
std::vector<PhraseCandidate> phrase_candidates_from(const LegacyData& lexicon,
                                                    std::vector<Candidate> decoded);

// Without a lexicon every segment's hints are empty.
std::vector<PhraseCandidate> phrase_candidates_from(const LegacyData* lexicon,
                                                    std::vector<Candidate> decoded);

// phrase_candidates_from over hybrid_decode of `text`.
std::vector<PhraseCandidate> phrase_candidates_for(const Transliterator& engine,
                                                   const UserHistory& history,
                                                   std::string_view text);

// candidate_list_for and phrase_candidates_for of one text from one run of each decoder.
struct CandidateLists {
  std::vector<std::string> candidates;
  std::vector<PhraseCandidate> phrases;
};
CandidateLists candidate_lists_for(const Transliterator& engine, const UserHistory& history,
                                   std::string_view text);

// The eager preview of `text` from its top phrase candidate: none when there is no phrase
// candidate or the first one has fewer than 2 segments.
std::optional<SegmentedPreview> eager_preview_for(const Transliterator& engine,
                                                  const UserHistory& history, std::string_view text,
                                                  const std::vector<PhraseCandidate>& phrases);

// A preview segment for `piece` starting at character `start`: its own decode's list, with
// `preferred` (collapsed) moved or put first; without `preferred` an empty list becomes the
// piece itself. At most 10 alternatives, `selected` 0.
PreviewSegment build_preview_segment(const Transliterator& engine, const UserHistory& history,
                                     std::string_view piece,
                                     std::optional<std::string_view> preferred,
                                     std::uint64_t start);

// The span split of a comparison's weighted-span top candidate: its segments, else its span
// texts that split.
std::vector<SpanPair> span_pairs_from_comparison(const DecoderComparison& comparison);

// "roman=>khmer" split at the first "=>"; none without a separator.
std::optional<SpanPair> split_span_pair(std::string_view text);

// Characters [a, b) of valid UTF-8 text; empty when a >= b, b cut to the end.
std::string substring_by_chars(std::string_view text, std::uint64_t a, std::uint64_t b);

}  // namespace lotrevan
