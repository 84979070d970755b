/*
 * Copies the session's state into a value that can be drawn without asking the session again.
 * While a preview exists, the preedit is joined from its segments and the candidates and selection
 * come from the focused one; otherwise they come from the session's own input and list. Display
 * entries are then built from the chosen list, one for each candidate in the same order, so one
 * index serves both.
 */
#include "session/src/snapshot.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "session/src/candidates.h"
#include "session/src/segment_edit_mode.h"

namespace lotrevan {
namespace {

// Exact forms are looked up once and matched by whitespace-free key, so a candidate that differs
// from a form only in spacing is still recommended.
std::vector<CandidateDisplay> display_entries(const Transliterator& live, std::string_view input,
                                              const std::vector<std::string>& candidates) {
  std::vector<CandidateDisplay> out;
  if (candidates.empty()) return out;
  std::unordered_set<std::string> exact_keys;
  for (const auto& form : exact_forms_for_input(live, input)) {
    exact_keys.insert(whitespace_free_key(form));
  }
  out.reserve(candidates.size());
  for (const auto& c : candidates) {
    CandidateDisplay entry;
    entry.output = c;
    entry.recommended = !exact_keys.empty() && exact_keys.contains(whitespace_free_key(c));
    if (live.lexicon) {
      entry.roman_hints = roman_key_suggestions(*live.lexicon, input, c);
      if (entry.roman_hints.size() > kMaxRomanHints) entry.roman_hints.resize(kMaxRomanHints);
    }
    // Compared byte for byte, unlike the key match above: input "ka " does not mark candidate
    // "ka".
    entry.is_raw_fallback = c == input;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

SessionSnapshot Session::snapshot() const {
  SessionSnapshot snap;
  snap.enabled = enabled;
  snap.focused = focused;
  snap.input_mode = input_mode;
  snap.raw_preedit = raw_input;

  const PreviewSegment* focused_segment = nullptr;
  if (preview) {
    for (const auto& segment : preview->segments) snap.preedit += segment_text(segment);
    // A focus past the last segment leaves the candidates empty and the selection unset.
    if (preview->focus < preview->segments.size()) {
      focused_segment = &preview->segments[preview->focus];
      snap.candidates = focused_segment->alternatives;
    }
    snap.segmented_active = true;
    snap.focused_segment_index = preview->focus;
    if (segment_edit) {
      snap.segment_edit_active = true;
      snap.segment_edit_index = segment_edit->segment_index;
    }
    snap.segment_preview.reserve(preview->segments.size());
    for (std::size_t i = 0; i < preview->segments.size(); ++i) {
      const auto& segment = preview->segments[i];
      snap.segment_preview.push_back(
          {std::string(segment_text(segment)), segment.piece, i == preview->focus});
    }
  } else {
    snap.candidates = candidates;
  }
  if (snap.preedit.empty()) snap.preedit = raw_input;

  // Hints and exact forms must be judged against the piece the candidates belong to, not the whole
  // input.
  const std::string_view input =
      focused_segment != nullptr ? std::string_view(focused_segment->piece) : raw_input;
  snap.candidate_display = display_entries(live, input, snap.candidates);

  if (!snap.candidates.empty()) {
    snap.selected_index = focused_segment != nullptr ? focused_segment->selected : selected_index;
  }
  snap.phrase_candidates = phrase_candidates;
  snap.selected_phrase_index = selected_phrase_index;
  snap.cursor_location = cursor_location;
  return snap;
}

}  // namespace lotrevan
