/*
 * Turns decoder output into candidate lists, phrase candidates and preview segments, and keeps the
 * session's copies of them current. Preview segments come from `build_preview_segment`, and
 * callers that build several pass each one's end as the next one's start. An eager preview follows
 * the top phrase candidate, while a requested rebuild follows the span split of a decoder
 * comparison. Choosing an alternative may move a segment boundary, in which case the text after it
 * is decoded again. The free functions work only on the engine, history and text they are given;
 * the `Session` methods store the results.
 */
#include "session/src/segment_model.h"

#include <algorithm>
#include <utility>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/src/roman_lookup/normalization.h"
#include "session/src/candidates.h"
#include "session/src/session.h"

namespace lotrevan {

namespace {

constexpr std::string_view kSpanSeparator = "=>";

// The byte offset in `text` just past its shortest prefix whose normalization holds at least
// `target` characters; the end of the text when no prefix does. The decoders split the
// normalized input, so this is how a count of normalized characters finds its place in the
// typed text.
std::size_t byte_after_normalized_chars(std::string_view text, std::size_t target) {
  // For "k'ab" and target 2, 'k' counts one, the apostrophe none and 'a' the second, so the result
  // is 3.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (count < target && pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // This set stands in for `normalize_roman` on ASCII, one character per kept byte, so the two
      // have to agree on what is kept.
      const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                        (byte >= '0' && byte <= '9') || byte == ' ' || byte == ',' || byte == '_';
      count += kept ? 1 : 0;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    // An undecodable byte is stepped over singly, so the loop always advances.
    if (!decode_utf8_at(text, next)) next = pos + 1;
    // One typed character may normalize to none or to several, so the count can pass the target.
    count += char_count(normalize_roman(text.substr(pos, next - pos)));
    pos = next;
  }
  return pos;
}

std::size_t normalized_char_count(std::string_view text) {
  return char_count(normalize_roman(text));
}

// The weighted-span decoder bridges the separators between its spans, so no piece it makes
// holds one.
constexpr bool is_span_separator(char32_t c) { return c == U' ' || c == U','; }

// The characters of `text` that a decoder's piece can hold: its normalized characters other
// than separators.
std::size_t piece_char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char32_t c : to_u32(normalize_roman(text))) count += is_span_separator(c) ? 0 : 1;
  return count;
}

// The byte offset in `text` where the text after pieces of `target` characters (counted by
// piece_char_count) starts: past their last character and past what follows it that no piece
// holds (characters the normalization drops, separators). Counting the separators as well
// would put the start before them, inside the previous piece once there are two.
std::size_t byte_after_pieces(std::string_view text, std::size_t target) {
  // For "ab, cd" and target 2, the comma and space after 'b' weigh nothing and are passed over,
  // and the loop stops at 'c', offset 4.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    std::size_t next = pos + 1;
    std::size_t kept = 0;
    if (byte < 0x80) {
      // Space and comma are absent here, unlike in `byte_after_normalized_chars`, because no piece
      // holds them.
      kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || byte == '_'
                 ? 1
                 : 0;
    } else {
      next = pos;
      if (!decode_utf8_at(text, next)) next = pos + 1;
      kept = piece_char_count(text.substr(pos, next - pos));
    }
    // The test comes before the addition so that the first character of the next piece is not
    // consumed. With target 0 it still skips leading separators: " ab" gives 1.
    if (count >= target && kept > 0) break;
    count += kept;
    pos = next;
  }
  return pos;
}

}  // namespace

std::vector<std::string> candidate_list_for(const Transliterator& engine,
                                            const UserHistory& history, std::string_view text) {
  return promote_exact_forms(engine, text,
                             dedupe_candidates(decode_by_mode(engine, text, history)));
}

std::vector<PhraseCandidate> phrase_candidates_from(const LegacyData& lexicon,
                                                    std::vector<Candidate> decoded) {
  return phrase_candidates_from(&lexicon, std::move(decoded));
}

std::vector<PhraseCandidate> phrase_candidates_from(const LegacyData* lexicon,
                                                    std::vector<Candidate> decoded) {
  std::vector<PhraseCandidate> phrases;
  phrases.reserve(decoded.size());
  for (auto& candidate : decoded) {
    PhraseCandidate phrase{.text = std::move(candidate.text),
                           .segments = {},
                           .from_model = candidate.from_model,
                           .lexicon_verified = candidate.lexicon_verified};
    phrase.segments.reserve(candidate.segments.size());
    for (auto& segment : candidate.segments) {
      std::vector<std::string> hints;
      // The hints read both strings of the segment, so they are worked out before those strings
      // are moved away below.
      if (lexicon) hints = roman_key_suggestions(*lexicon, segment.roman, segment.text);
      // The guard makes `resize` only cut; without it a shorter list would be padded with empty
      // hints.
      if (hints.size() > kMaxRomanHints) hints.resize(kMaxRomanHints);
      phrase.segments.push_back(PhraseSegment{.input = std::move(segment.roman),
                                              .output = std::move(segment.text),
                                              .roman_hints = std::move(hints)});
    }
    phrases.push_back(std::move(phrase));
  }
  return phrases;
}

std::vector<PhraseCandidate> phrase_candidates_for(const Transliterator& engine,
                                                   const UserHistory& history,
                                                   std::string_view text) {
  return phrase_candidates_from(engine.lexicon.get(), hybrid_decode(engine, text, history));
}

CandidateLists candidate_lists_for(const Transliterator& engine, const UserHistory& history,
                                   std::string_view text) {
  ModeAndPhraseDecode decoded = decode_texts_and_phrases(engine, text, history);
  CandidateLists lists;
  lists.candidates = promote_exact_forms(engine, text, dedupe_candidates(std::move(decoded.texts)));
  lists.phrases = phrase_candidates_from(engine.lexicon.get(), std::move(decoded.phrases));
  return lists;
}

std::optional<SegmentedPreview> eager_preview_for(const Transliterator& engine,
                                                  const UserHistory& history, std::string_view text,
                                                  const std::vector<PhraseCandidate>& phrases) {
  // A reading with a single segment gets no preview, as the candidate list already covers the
  // whole input.
  if (phrases.empty() || phrases.front().segments.size() < 2) return std::nullopt;
  // `raw_text` keeps the text as typed, which may hold characters that the pieces lack. This is
  // why `choose_segment_alternative` maps between the two by counting.
  SegmentedPreview preview{.raw_text = std::string(text), .segments = {}, .focus = 0};
  preview.segments.reserve(phrases.front().segments.size());
  std::uint64_t offset = 0;
  for (const auto& segment : phrases.front().segments) {
    preview.segments.push_back(
        build_preview_segment(engine, history, segment.input, segment.output, offset));
    offset = preview.segments.back().end;
  }
  return preview;
}

// The returned list is never empty: a preferred text is put in if missing, and without one an
// empty list receives the piece itself. A selected index of 0 is therefore valid.
PreviewSegment build_preview_segment(const Transliterator& engine, const UserHistory& history,
                                     std::string_view piece,
                                     std::optional<std::string_view> preferred,
                                     std::uint64_t start) {
  auto alternatives = candidate_list_for(engine, history, piece);
  if (preferred) {
    // The preferred text is collapsed before the search, so it is compared and inserted in its
    // collapsed form.
    std::string first = collapse_khmer_spaces(*preferred);
    const auto found = std::find(alternatives.begin(), alternatives.end(), first);
    if (found == alternatives.end()) {
      alternatives.insert(alternatives.begin(), std::move(first));
    } else {
      // Rotating keeps the order of the others: with C preferred, [A, B, C] becomes [C, A, B].
      std::rotate(alternatives.begin(), found, found + 1);
    }
  } else if (alternatives.empty()) {
    alternatives.emplace_back(piece);
  }
  // The cut comes last, so the preferred text, now at the front, always survives it.
  if (alternatives.size() > kMaxPreviewAlternatives) {
    alternatives.resize(kMaxPreviewAlternatives);
  }
  return PreviewSegment{.piece = std::string(piece),
                        .alternatives = std::move(alternatives),
                        .start = start,
                        .end = start + char_count(piece),
                        .selected = 0};
}

std::vector<SpanPair> span_pairs_from_comparison(const DecoderComparison& comparison) {
  std::vector<SpanPair> pairs;
  if (!comparison.wfst_top_segments.empty()) {
    pairs.reserve(comparison.wfst_top_segments.size());
    for (const auto& segment : comparison.wfst_top_segments) {
      pairs.emplace_back(segment.roman, segment.text);
    }
    return pairs;
  }
  // Used only when the comparison has no structured segments. Spans without a separator are
  // skipped, so there may be fewer pairs than spans.
  for (const auto& span : comparison.wfst_top_spans) {
    if (auto pair = split_span_pair(span)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

std::optional<SpanPair> split_span_pair(std::string_view text) {
  // Only the first separator splits: "a=>b=>c" gives "a" and "b=>c".
  const std::size_t at = text.find(kSpanSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return SpanPair{std::string(text.substr(0, at)),
                  std::string(text.substr(at + kSpanSeparator.size()))};
}

std::string substring_by_chars(std::string_view text, std::uint64_t a, std::uint64_t b) {
  if (a >= b) return {};
  return std::string(char_slice(text, a, b));
}

// Everything derived from the old input is replaced or reset here, so call it after each direct
// change to `raw_input`. Segment edits bypass it, because it would discard the pieces being
// edited.
void Session::refresh_after_input_change() {
  if (raw_input.empty()) {
    clear_composition();
    return;
  }
  CandidateLists lists = candidate_lists_for(live, history, raw_input);
  candidates = std::move(lists.candidates);
  phrase_candidates = std::move(lists.phrases);
  selection_moved = false;
  selected_phrase_index = 0;
  selected_index = 0;
  // These pieces belong to the previous input and must not be committed for the new one.
  refined_pieces.reset();
  // Eager mode leaves `segment_edit` as it is, so a caller that is ending an edit has to reset it
  // first.
  if (preview_mode == PreviewMode::Eager) {
    preview = eager_preview_for(live, history, raw_input, phrase_candidates);
  } else {
    preview.reset();
    segment_edit.reset();
  }
}

void Session::rebuild_segmented_preview(std::string_view text) {
  if (preview_mode == PreviewMode::Off) {
    preview.reset();
    return;
  }
  // A request for text that has since changed is ignored, and so is one that would undo an edit or
  // a choice already made.
  if (segment_edit || raw_input.empty() || text != raw_input || selection_moved) return;
  const auto pairs = span_pairs_from_comparison(decode_with_comparison(live, raw_input, history));
  if (pairs.size() < 2) {
    preview.reset();
    return;
  }
  SegmentedPreview rebuilt{.raw_text = raw_input, .segments = {}, .focus = 0};
  rebuilt.segments.reserve(pairs.size());
  std::uint64_t offset = 0;
  for (const auto& [roman, khmer] : pairs) {
    rebuilt.segments.push_back(build_preview_segment(live, history, roman, khmer, offset));
    offset = rebuilt.segments.back().end;
  }
  preview = std::move(rebuilt);
}

// Selects the alternative, then checks where the word's romanized key ends in the typed text. If
// that differs from the piece's end, the focused segment is rebuilt around the key and the rest is
// segmented anew. `raw_input` and `raw_text` stay as typed.
void Session::choose_segment_alternative(std::uint64_t k) {
  if (!preview) return;
  auto& segments = preview->segments;
  const std::uint64_t f = preview->focus;
  if (f >= segments.size() || k >= segments[f].alternatives.size()) return;
  segments[f].selected = k;
  const std::string word = segments[f].alternatives[k];

  // Positions in the typed text go through the normalization: the pieces are spans of the
  // normalized input, and characters it drops (an apostrophe), or separators left between
  // spans, must not shift what follows.
  const std::string_view typed = preview->raw_text;
  std::size_t chars_before = 0;
  // Separators are left out of the count because the text between two pieces may hold some that
  // neither piece does.
  for (std::uint64_t i = 0; i < f; ++i) chars_before += piece_char_count(segments[i].piece);
  const std::size_t tail_begin = byte_after_pieces(typed, chars_before);
  const std::string_view tail = typed.substr(tail_begin);
  const std::string normalized_tail = normalize_roman(tail);
  // With nothing left to match or no lexicon, the selection made above stands and the boundaries
  // stay.
  if (normalized_tail.empty() || !live.lexicon) return;

  std::string_view best;
  const auto keys = live.lexicon->roman_keys_for_target(word);
  for (const auto& key : keys) {
    if (key.empty() || !normalized_tail.starts_with(key)) continue;
    // The longest matching key wins: for a tail "abcd" and keys "ab" and "abc", it is "abc".
    if (key.size() > best.size() || (key.size() == best.size() && key < best)) best = key;
  }
  if (best.empty()) return;
  const std::size_t key_chars = char_count(best);
  // A key as long as the piece leaves the boundary where it was, so the later segments and their
  // choices are kept.
  if (key_chars == normalized_char_count(segments[f].piece)) return;

  std::vector<PreviewSegment> rebuilt;
  rebuilt.reserve(f + 2);
  // From here on the old segments are moved from, so the function must not return before the
  // rebuilt list is installed.
  for (std::uint64_t i = 0; i < f; ++i) rebuilt.push_back(std::move(segments[i]));
  rebuilt.push_back(build_preview_segment(live, history, best, word, segments[f].start));
  std::uint64_t offset = rebuilt.back().end;

  // The key's length is in normalized characters and has to be turned into typed bytes: for the
  // tail "a'bcd" and key "abc", 3 characters end at byte 4.
  const std::size_t rest_begin = tail_begin + byte_after_normalized_chars(tail, key_chars);
  if (rest_begin < typed.size()) {
    const std::string_view rest = typed.substr(rest_begin);
    // All later segments are decoded afresh, so choices made in them are lost.
    const auto pairs = span_pairs_from_comparison(decode_with_comparison(live, rest, history));
    if (pairs.size() >= 2) {
      for (const auto& [roman, khmer] : pairs) {
        rebuilt.push_back(build_preview_segment(live, history, roman, khmer, offset));
        offset = rebuilt.back().end;
      }
    } else {
      // A rest that does not split in two stays one segment, typed characters included, with its
      // own decode's first text selected.
      rebuilt.push_back(build_preview_segment(live, history, rest, std::nullopt, offset));
    }
  }
  preview->segments = std::move(rebuilt);
  // The rebuilt list holds at least the focused segment, so the subtraction cannot wrap.
  preview->focus = std::min<std::uint64_t>(f, preview->segments.size() - 1);
}

}  // namespace lotrevan
