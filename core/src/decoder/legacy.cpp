/*
 * Answers a decode request from the dictionary and later filters those answers for merging with
 * another decoder's. legacy_decode first tries to build candidates segment by segment:
 * segment_words finds words for a segment and combine_segment_candidates joins them in order.
 * Whole-input fuzzy hits follow, with no segments, score or confidence set here. The two accept
 * functions share the verdict of legacy_acceptance, which asks for one segment over the input when
 * a candidate has none; one returns a copy, the other edits the candidate.
 */
#include "core/src/decoder/legacy.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

constexpr std::size_t kWordsPerSegment = 3;
constexpr std::uint64_t kSegmentFuzzyLimit = 15;
constexpr std::size_t kMaxCombinations = 8;
constexpr std::uint64_t kShortSegment = 3;
constexpr std::uint16_t kSegmentScore = 10000;
constexpr std::uint16_t kSegmentWiseConfidence = 9200;

bool segment_path_applies(const Composition& composition) {
  // Three or more segments without a token qualify only if each is longer than three: lengths 4,
  // 5, 4 pass, 4, 3, 5 do not. Two segments of a complete composition pass whatever their lengths.
  const auto& segments = composition.segments;
  if (!composition.complete || segments.size() < 2) return false;
  const bool any_token = std::any_of(segments.begin(), segments.end(),
                                     [](const auto& s) { return s.kind == SegmentKind::Token; });
  const bool none_short = std::all_of(segments.begin(), segments.end(),
                                      [](const auto& s) { return s.length() > kShortSegment; });
  return any_token || segments.size() == 2 || none_short;
}

// At most three distinct-in-a-row words for one segment: its exact targets, else fuzzy hits.
std::vector<std::string> segment_words(const LegacyData& lexicon, const ComposerSegment& segment,
                                       const UserHistory& history) {
  auto words = lexicon.targets_for_normalized_key(segment.text);
  // Fuzzy search is a fallback for a segment without exact targets, so the two kinds of word do
  // not mix in one list.
  if (words.empty()) words = lexicon.fuzzy_search(segment.text, history, kSegmentFuzzyLimit);
  // The cut comes before the removal of neighbouring repeats: A, A, B, C becomes A, B and C is not
  // pulled in, while A, B, A keeps both A's.
  if (words.size() > kWordsPerSegment) words.resize(kWordsPerSegment);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<Candidate> segment_wise_candidates(const LegacyData& lexicon,
                                               const DecodeRequest& request) {
  const auto& segments = request.composition.segments;
  std::vector<std::vector<std::string>> word_lists;
  word_lists.reserve(segments.size());
  for (const auto& segment : segments) {
    auto words = segment_words(lexicon, segment, request.history);
    // One segment without words ends the path; the later segments are not looked up.
    if (words.empty()) return {};
    word_lists.push_back(std::move(words));
  }
  std::vector<std::string> current;
  std::vector<std::vector<std::string>> combinations;
  // Two segments with three words each would give nine pairs; the cap of eight drops the last.
  // With three such segments, all eight results keep the first segment's first word.
  combine_segment_candidates(word_lists, 0, current, combinations);

  std::vector<Candidate> candidates;
  candidates.reserve(combinations.size());
  for (const auto& combination : combinations) {
    Candidate candidate;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // Index i fits both lists because a segment without words has already ended the path, so a
      // combination holds one word per segment.
      candidate.text += combination[i];
      candidate.segments.push_back({segments[i].text, combination[i], kSegmentScore});
    }
    candidate.score = kSegmentScore;
    candidate.confidence = kSegmentWiseConfidence;
    candidate.lexicon_verified = true;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

bool holds_khmer(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on a successful decode to move pos past the character; it steps by one byte
    // itself only when decoding fails.
    auto c = decode_utf8_at(text, pos);
    if (!c) {
      ++pos;
      continue;
    }
    if (*c >= 0x1780 && *c <= 0x17FF) return true;
  }
  return false;
}

}  // namespace

void combine_segment_candidates(const std::vector<std::vector<std::string>>& word_lists,
                                std::size_t depth, std::vector<std::string>& current,
                                std::vector<std::vector<std::string>>& result) {
  if (result.size() >= kMaxCombinations) return;
  if (depth == word_lists.size()) {
    result.push_back(current);
    return;
  }
  bool first = true;
  for (const auto& word : word_lists[depth]) {
    // The check on entry left room for the first word; later words need a new one because the
    // recursion may have filled the result.
    if (!first && result.size() >= kMaxCombinations) return;
    first = false;
    current.push_back(word);
    combine_segment_candidates(word_lists, depth + 1, current, result);
    // Restores current to its state on entry, so that the next word takes this depth's place.
    current.pop_back();
  }
}

DecodeOutcome legacy_decode(const LegacyData& legacy_lexicon, std::uint64_t legacy_search_limit,
                            const DecodeRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  DecodeOutcome outcome;
  outcome.decoder = kLegacyDecoderLabel;

  if (segment_path_applies(request.composition)) {
    outcome.candidates = segment_wise_candidates(legacy_lexicon, request);
  }
  // Segment-wise candidates may repeat each other; only the hits are de-duplicated. The list
  // holds at most eight combinations and the search limit's hits: a scan of it is cheaper
  // than hashing every text.
  auto hits = legacy_lexicon.fuzzy_search(request.input, request.history, legacy_search_limit);
  outcome.candidates.reserve(outcome.candidates.size() + hits.size());
  for (auto& hit : hits) {
    // Looks through the segment-wise candidates and the hits already added, so a hit repeated
    // within its own list is dropped too.
    const bool listed =
        std::any_of(outcome.candidates.begin(), outcome.candidates.end(),
                    [&](const Candidate& candidate) { return candidate.text == hit; });
    if (listed) continue;
    Candidate& candidate = outcome.candidates.emplace_back();
    candidate.text = std::move(hit);
    candidate.lexicon_verified = true;
  }

  if (outcome.candidates.empty()) outcome.failure = DecodeFailure::EmptyResult;
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // A negative duration becomes 0 here, because the unsigned cast would turn it into a huge
  // number.
  outcome.elapsed_us =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  return outcome;
}

Candidate single_segment_candidate(const Candidate& candidate, std::string_view roman) {
  Candidate copy = candidate;
  copy.segments = {{std::string(roman), candidate.text, kSegmentScore}};
  return copy;
}

namespace {

// What the filter makes of a candidate: refused, kept as it is, or given the one segment
// `roman`.
struct LegacyAcceptance {
  bool accepted = false;
  std::optional<std::string_view> one_segment;
};

LegacyAcceptance legacy_acceptance(const Candidate& candidate, std::string_view input) {
  // A lone full stop has its own rule: only these marks are accepted, and "." itself is among them
  // although the echo test below would refuse it.
  if (input == ".") {
    static constexpr std::string_view kSentenceMarks[] = {"!",      ".",      "?",
                                                          "\u17D4", "\u17D5", "\u2026"};
    for (auto mark : kSentenceMarks) {
      if (candidate.text == mark) return {true, "."};
    }
    return {};
  }
  if (candidate.text == input || !holds_khmer(candidate.text)) return {};
  // The returned view points into the caller's input, which must outlive the acceptance.
  if (candidate.segments.empty()) return {true, input};
  return {true, std::nullopt};
}

}  // namespace

std::optional<Candidate> accept_legacy_candidate(const Candidate& candidate,
                                                 std::string_view input) {
  const LegacyAcceptance acceptance = legacy_acceptance(candidate, input);
  if (!acceptance.accepted) return std::nullopt;
  if (acceptance.one_segment) return single_segment_candidate(candidate, *acceptance.one_segment);
  return candidate;
}

bool accept_legacy_candidate_in_place(Candidate& candidate, std::string_view input) {
  const LegacyAcceptance acceptance = legacy_acceptance(candidate, input);
  if (!acceptance.accepted) return false;
  if (acceptance.one_segment) {
    // A refused candidate has already returned unchanged. Here only the segments are replaced;
    // text, score and confidence stay as they were.
    candidate.segments.clear();
    candidate.segments.push_back(
        {std::string(*acceptance.one_segment), candidate.text, kSegmentScore});
  }
  return true;
}

}  // namespace lotrevan
