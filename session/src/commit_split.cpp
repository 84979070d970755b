/*
 * Answers three questions about committing and refining typed text: whether a decoder reading can
 * be committed in pieces, whether a refinement job may start, and whether a model phrase is one
 * Khmer segment. split_commit_by_spans decodes with the session's history and leaves the decision
 * to commit_split_from_comparison. A refused split or job is returned as nullopt.
 */
#include "session/src/commit_split.h"

#include <algorithm>
#include <utility>

#include "common/src/utf8.h"

namespace lotrevan {

std::optional<std::vector<std::string>> commit_split_from_comparison(
    const DecoderComparison& comparison, std::string_view text) {
  const auto& segments = comparison.wfst_top_segments;
  if (comparison.wfst_failure || segments.size() < 2) return std::nullopt;
  // The reading must cover the text exactly: compare piece by piece, without joining.
  std::string_view rest = text;
  // For "abcd", the pieces "ab" and "cd" leave nothing over; "ab" and "c" leave "d", which the
  // check after the loop rejects.
  for (const auto& segment : segments) {
    if (!rest.starts_with(segment.roman)) return std::nullopt;
    rest.remove_prefix(segment.roman.size());
  }
  if (!rest.empty()) return std::nullopt;
  // A reading with only some empty texts still passes, and those stay in the result as empty
  // pieces.
  if (std::all_of(segments.begin(), segments.end(),
                  [](const CandidateSegment& segment) { return segment.text.empty(); })) {
    return std::nullopt;
  }
  std::vector<std::string> pieces;
  pieces.reserve(segments.size());
  for (const auto& segment : segments) pieces.push_back(segment.text);
  return pieces;
}

std::optional<std::vector<std::string>> split_commit_by_spans(const Session& session,
                                                              const Transliterator& engine,
                                                              std::string_view text) {
  return commit_split_from_comparison(decode_with_comparison(engine, text, session.history), text);
}

std::optional<RefinementJob> Session::make_refinement_job(std::string_view text) const {
  // The text must equal the current input, so a request made for an earlier input gets no job.
  if (preview_mode == PreviewMode::Off || segment_edit || raw_input.empty() || text != raw_input ||
      selection_moved || !visible_refiner) {
    return std::nullopt;
  }
  return RefinementJob{.text = raw_input, .refiner = visible_refiner, .history = history};
}

bool has_single_khmer_model_phrase(const std::vector<PhraseCandidate>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [](const PhraseCandidate& phrase) {
    if (!phrase.from_model || phrase.segments.size() != 1) return false;
    std::size_t pos = 0;
    while (pos < phrase.text.size()) {
      const auto c = decode_utf8_at(phrase.text, pos);
      if (!c) {
        ++pos;
        continue;
      }
      if (*c >= 0x1780 && *c <= 0x17FF) return true;
    }
    return false;
  });
}

}  // namespace lotrevan
