#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/user_history.h"
#include "session/src/input_mode.h"
#include "session/src/segment_model.h"

namespace lotrevan {

struct SessionSnapshot;  // session/src/snapshot.h
struct RefinementJob;    // session/src/commit_split.h

// Whether and when the segmented preview is built.
enum class PreviewMode : std::uint8_t {
  Off = 0,       // no preview (the first-phase engine)
  Deferred = 1,  // built only on request
  Eager = 2,     // rebuilt on every input change
};

struct CursorLocation {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const CursorLocation&, const CursorLocation&) = default;
};

// The preview segment being edited.
struct SegmentEditState {
  PreviewSegment saved_segment;     // restored by Escape
  std::uint64_t segment_index = 0;  // may be stale: check it against the preview
  bool fresh = true;                // the next typed character replaces the piece

  friend bool operator==(const SegmentEditState&, const SegmentEditState&) = default;
};

// The outcome of one key event. Not consumed = no text, both flags false.
struct KeyEventResult {
  std::optional<std::string> commit_text;
  bool consumed = false;
  bool history_changed = false;

  friend bool operator==(const KeyEventResult&, const KeyEventResult&) = default;
};

// What Session::create takes; the engines and the history move into the session.
struct SessionBundle {
  UserHistory history;
  std::uint64_t page_size = 10;
  PreviewMode preview_mode = PreviewMode::Off;
  std::optional<Transliterator> visible_refiner;
  std::optional<Transliterator> commit_refiner;
  Transliterator live;
  InputMode input_mode = InputMode::Roman;
};

// The state of the one input context. Move-only (it owns its engines). Every index in it may
// be stale; readers check it against its list first and treat one out of range as no
// selection.
struct Session {
  std::string raw_input;
  std::vector<std::string> candidates;
  std::vector<PhraseCandidate> phrase_candidates;
  std::optional<SegmentedPreview> preview;  // shown exactly when present
  std::optional<SegmentEditState> segment_edit;
  std::optional<std::vector<std::string>> refined_pieces;
  Transliterator live;
  std::uint64_t page_size = 10;  // 0 counts as 1
  PreviewMode preview_mode = PreviewMode::Off;
  std::optional<Transliterator> commit_refiner;
  UserHistory history;
  std::shared_ptr<const Transliterator> visible_refiner;
  std::uint64_t selected_phrase_index = 0;
  std::uint64_t selected_index = 0;
  CursorLocation cursor_location;
  bool enabled = true;
  bool focused = false;
  bool selection_moved = false;
  InputMode input_mode = InputMode::Roman;

  // Lifecycle (session.cpp).
  static Session create(SessionBundle bundle);
  // Ends the composition without committing; engines, history and the front end's flags stay.
  void clear_composition();
  // Installs new engines; the composition is not decoded again. Mode off drops the preview.
  void apply_upgrade(Transliterator new_live, std::optional<Transliterator> new_visible_refiner,
                     std::optional<Transliterator> new_commit_refiner, PreviewMode mode);

  // Segment model (segment_model.cpp).
  // Recomputes candidates, phrase candidates and (eager mode) the preview for raw_input.
  void refresh_after_input_change();
  // The refresh request: rebuilds the preview from the span split when `text` is raw_input.
  void rebuild_segmented_preview(std::string_view text);
  // Chooses alternative k of the focused segment, re-segmenting after it when the word's
  // romanized key ends elsewhere.
  void choose_segment_alternative(std::uint64_t k);

  // Refinement (commit_split.cpp): a worker's input, when a result could later be applied.
  std::optional<RefinementJob> make_refinement_job(std::string_view text) const;

  // Key dispatch (key_dispatch.cpp).
  KeyEventResult handle_key(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state);

  // Roman composition editing (segment_edit_mode.cpp).
  KeyEventResult append_character(std::uint32_t keyval);
  KeyEventResult backspace();
  KeyEventResult move_segment_focus(int step);
  KeyEventResult toggle_segment_edit();
  KeyEventResult cycle_selection(int step);
  KeyEventResult select_by_digit(std::uint64_t index, std::uint32_t keyval);
  KeyEventResult escape();
  KeyEventResult commit_composition();
  // Sets one preview segment's piece (with its own alternatives) and rebuilds raw_input.
  void replace_segment_piece(std::uint64_t index, std::string piece);

  // The composition as every response shows it (snapshot.cpp).
  SessionSnapshot snapshot() const;
};

// The pieces joined; rewrites every segment's start and end as running character counts
// (segment_edit_mode.cpp).
std::string rebuild_raw_from_segments(std::vector<PreviewSegment>& segments);

}  // namespace lotrevan
