#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/src/input_mode.h"
#include "session/src/segment_model.h"
#include "session/src/session.h"

namespace lotrevan {

// How one offered candidate is drawn.
struct CandidateDisplay {
  std::string output;
  bool recommended = false;              // an exact dictionary form of the input
  std::vector<std::string> roman_hints;  // at most 3
  bool is_raw_fallback = false;          // the romanized input itself
  bool from_model = false;               // never set by the session

  friend bool operator==(const CandidateDisplay&, const CandidateDisplay&) = default;
};

// One segment of the segmented preview as drawn.
struct SegmentPreviewItem {
  std::string output;  // the segment's chosen text
  std::string input;   // its romanized piece
  bool focused = false;

  friend bool operator==(const SegmentPreviewItem&, const SegmentPreviewItem&) = default;
};

// Everything the front end draws; owns copies of all it holds. Indexes are written as the
// session holds them, stale or not, except that an empty list has no selection.
struct SessionSnapshot {
  bool enabled = true;
  bool focused = false;
  InputMode input_mode = InputMode::Roman;
  std::string preedit;
  std::string raw_preedit;
  std::vector<std::string> candidates;
  std::vector<CandidateDisplay> candidate_display;
  std::optional<std::uint64_t> selected_index;
  bool segmented_active = false;
  std::optional<std::uint64_t> focused_segment_index;
  bool segment_edit_active = false;
  std::optional<std::uint64_t> segment_edit_index;
  std::vector<SegmentPreviewItem> segment_preview;
  std::vector<PhraseCandidate> phrase_candidates;
  std::uint64_t selected_phrase_index = 0;
  CursorLocation cursor_location;

  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

}  // namespace lotrevan
