/*
 * Builds a session from its bundle, ends a composition and swaps the engines. Composition state
 * and engines are handled apart: clearing leaves the engines alone, and an upgrade leaves the
 * typed text and candidates alone.
 */
#include "session/src/session.h"

#include <utility>

namespace lotrevan {

Session Session::create(SessionBundle bundle) {
  // Stays null when the bundle has no visible refiner. Shared ownership lets a worker hold the
  // engine beyond an upgrade.
  std::shared_ptr<const Transliterator> visible;
  if (bundle.visible_refiner) {
    visible = std::make_shared<const Transliterator>(std::move(*bundle.visible_refiner));
  }
  // Designated initializers must follow the order in which `Session` declares its fields.
  return Session{.raw_input = {},
                 .candidates = {},
                 .phrase_candidates = {},
                 .preview = std::nullopt,
                 .segment_edit = std::nullopt,
                 .refined_pieces = std::nullopt,
                 .live = std::move(bundle.live),
                 .page_size = bundle.page_size,
                 .preview_mode = bundle.preview_mode,
                 .commit_refiner = std::move(bundle.commit_refiner),
                 .history = std::move(bundle.history),
                 .visible_refiner = std::move(visible),
                 .selected_phrase_index = 0,
                 .selected_index = 0,
                 .cursor_location = {},
                 .enabled = true,
                 .focused = false,
                 .selection_moved = false,
                 .input_mode = bundle.input_mode};
}

// Anything to be committed must be copied out first. The preview and the edit go together, since
// the edit's index refers to the preview.
void Session::clear_composition() {
  raw_input.clear();
  candidates.clear();
  phrase_candidates.clear();
  selection_moved = false;
  selected_phrase_index = 0;
  selected_index = 0;
  preview.reset();
  segment_edit.reset();
  refined_pieces.reset();
}

void Session::apply_upgrade(Transliterator new_live,
                            std::optional<Transliterator> new_visible_refiner,
                            std::optional<Transliterator> new_commit_refiner, PreviewMode mode) {
  live = std::move(new_live);
  // A worker that still holds the old handle keeps its engine alive until it finishes.
  visible_refiner = new_visible_refiner
                        ? std::make_shared<const Transliterator>(std::move(*new_visible_refiner))
                        : nullptr;
  commit_refiner = std::move(new_commit_refiner);
  // Later refreshes and rebuilds follow the new mode; a preview already present stays until then
  // unless the mode is off.
  preview_mode = mode;
  // The composition is not decoded again; only a preview that mode off cannot show goes.
  if (mode == PreviewMode::Off) preview.reset();
}

}  // namespace lotrevan
