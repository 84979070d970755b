/*
 * Applies the editing keys to a session's composition and reports what each one did. Without a
 * segment edit, typing and deleting change `raw_input` and decode the whole of it again. During a
 * segment edit they change one preview piece, and `raw_input` is then rebuilt by joining the
 * pieces, so text and preview stay in step. Choices go to the focused preview segment when there
 * is a preview, else to the candidate list. Stored indexes may be stale, so they are checked or
 * reduced before use.
 */
#include "session/src/segment_edit_mode.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/src/utf8.h"
#include "session/src/candidates.h"
#include "session/src/commit_split.h"
#include "session/src/session.h"
#include "session/src/user_history.h"

namespace lotrevan {
namespace {

KeyEventResult consumed() { return KeyEventResult{std::nullopt, true, false}; }

// The range leaves out space (0x20), so a space is never appended by this route.
bool is_printable_keyval(std::uint32_t keyval) { return keyval >= 0x21 && keyval <= 0x7E; }

// (value + step) mod n in the mathematical sense, for n > 0; `value` may be stale (>= n).
std::uint64_t step_modulo(std::uint64_t value, int step, std::uint64_t n) {
  // A stale value is brought into range first: 7 with n = 3 becomes 1.
  const std::uint64_t s = value % n;
  // The step is widened before it is negated, because the lowest `int` has no positive counterpart
  // in its own type.
  const std::uint64_t magnitude =
      step < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(step)) % n
               : static_cast<std::uint64_t>(step) % n;
  // Subtracting in this order keeps the unsigned values from wrapping below zero: value 0, step
  // -1, n 5 gives 5 - (1 - 0) = 4.
  if (step < 0) return s >= magnitude ? s - magnitude : n - (magnitude - s);
  return (s + magnitude) % n;
}

// Drops the last character (a whole UTF-8 sequence) of a non-empty text.
void pop_last_char(std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    // Bytes of the form 10xxxxxx continue a sequence, so the walk goes back until it meets a lead
    // byte. For one ASCII letter and a three-byte character, `end` goes from 4 to 1.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  text.resize(end);
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// Copies the segment as it is now, for Escape to restore. The index is not checked here, so
// callers must do that first.
SegmentEditState edit_of(const SegmentedPreview& preview, std::uint64_t index) {
  return SegmentEditState{preview.segments[index], index, true};
}

}  // namespace

// The view points into the segment's own strings, so it must be copied before the segment changes.
std::string_view segment_text(const PreviewSegment& segment) {
  if (segment.selected < segment.alternatives.size()) {
    return segment.alternatives[segment.selected];
  }
  if (!segment.alternatives.empty()) return segment.alternatives.front();
  return {};
}

// Positions count characters, not bytes. Pieces "ab" and "cde" become [0, 2) and [2, 5), and an
// empty piece gets equal start and end.
std::string rebuild_raw_from_segments(std::vector<PreviewSegment>& segments) {
  std::string raw;
  std::uint64_t offset = 0;
  for (auto& segment : segments) {
    segment.start = offset;
    offset += char_count(segment.piece);
    segment.end = offset;
    raw += segment.piece;
  }
  return raw;
}

void Session::replace_segment_piece(std::uint64_t index, std::string piece) {
  if (!preview || index >= preview->segments.size()) return;
  // This reads `piece`, so it has to run before the move below. The start of 0 is provisional, as
  // the rebuild renumbers every segment.
  PreviewSegment rebuilt = build_preview_segment(live, history, piece, std::nullopt, 0);
  PreviewSegment& segment = preview->segments[index];
  segment.piece = std::move(piece);
  segment.alternatives = std::move(rebuilt.alternatives);
  segment.selected = 0;
  // Only the pieces change: the candidate lists keep describing the input before the edit.
  raw_input = rebuild_raw_from_segments(preview->segments);
  preview->raw_text = raw_input;
}

KeyEventResult Session::append_character(std::uint32_t keyval) {
  if (!is_printable_keyval(keyval)) return {};
  // Capitals are folded to lower case before they are stored, so 'A' (0x41) becomes 'a' (0x61).
  const char c = static_cast<char>(keyval >= 'A' && keyval <= 'Z' ? keyval + ('a' - 'A') : keyval);
  const bool letter = c >= 'a' && c <= 'z';

  if (!segment_edit) {
    raw_input += c;
    refresh_after_input_change();
    // A lone punctuation mark or digit that decodes to at most one text is committed at once.
    if (!letter && char_count(raw_input) == 1 && !preview && candidates.size() < 2) {
      // The refresh has just set `selected_index` to 0, so this takes the only candidate, or the
      // typed character when there is none.
      std::string text =
          selected_index < candidates.size() ? candidates[selected_index] : raw_input;
      // An empty sole candidate must not swallow what was typed.
      if (text.empty()) text = raw_input;
      clear_composition();
      return KeyEventResult{std::move(text), true, false};
    }
    return consumed();
  }

  if (!preview || segment_edit->segment_index >= preview->segments.size()) {
    // The edit points at a segment that no longer exists. It is dropped and the key is reported as
    // not consumed.
    segment_edit.reset();
    return {};
  }
  const std::uint64_t index = segment_edit->segment_index;
  // On a fresh segment the first character replaces the piece; later ones are added to its end.
  std::string piece = segment_edit->fresh ? std::string() : preview->segments[index].piece;
  piece += c;
  replace_segment_piece(index, std::move(piece));
  // The flag outlasts the edit: once `segment_edit` is gone, it still keeps
  // `rebuild_segmented_preview` from overwriting the edited pieces.
  selection_moved = true;
  segment_edit->fresh = false;
  return consumed();
}

KeyEventResult Session::backspace() {
  if (!segment_edit) {
    if (raw_input.empty()) return {};
    pop_last_char(raw_input);
    refresh_after_input_change();
    return consumed();
  }

  if (!preview || segment_edit->segment_index >= preview->segments.size()) {
    segment_edit.reset();
    return {};
  }
  const std::uint64_t index = segment_edit->segment_index;
  auto& segments = preview->segments;
  if (!segments[index].piece.empty()) {
    // A fresh segment loses one character too; it is not emptied.
    std::string piece = segments[index].piece;
    pop_last_char(piece);
    replace_segment_piece(index, std::move(piece));
    selection_moved = true;
    segment_edit->fresh = false;
    return consumed();
  }
  // An empty first segment has no predecessor to move to, so the key is absorbed and nothing
  // changes.
  if (index == 0) return consumed();

  segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(index));
  raw_input = rebuild_raw_from_segments(segments);
  preview->raw_text = raw_input;
  // Removing the last of three segments moves the edit to index 1 with a new saved copy. Removing
  // one of two leaves a single piece, which goes back to being a plain composition.
  if (segments.size() >= 2) {
    preview->focus = index - 1;
    segment_edit = edit_of(*preview, index - 1);
  } else {
    preview.reset();
    // Must precede the refresh, which in eager mode leaves `segment_edit` alone.
    segment_edit.reset();
    refresh_after_input_change();
  }
  return consumed();
}

// Moves by one segment whatever the size of `step`, and stops at either end instead of wrapping.
// Outside a segment edit the key is absorbed without effect.
KeyEventResult Session::move_segment_focus(int step) {
  if (!preview) return {};
  if (!segment_edit) return consumed();
  const std::uint64_t n = preview->segments.size();
  std::uint64_t f = preview->focus;
  if (n >= 2) {
    if (step < 0) {
      f = f == 0 ? 0 : f - 1;
    } else if (step > 0 && f < std::numeric_limits<std::uint64_t>::max()) {
      ++f;
    }
    if (f > n - 1) f = n - 1;
  }
  // The saved copy is replaced even when the focus stays put.
  if (f < n) {
    // Edits to the segment just left are kept; Escape now undoes only what happens from here on.
    segment_edit = edit_of(*preview, f);
  } else {
    segment_edit.reset();
  }
  preview->focus = f;
  return consumed();
}

KeyEventResult Session::toggle_segment_edit() {
  if (!preview) return {};
  if (segment_edit) {
    // Leaving this way keeps the edits, while `escape` puts the saved segment back.
    segment_edit.reset();
    return consumed();
  }
  if (preview->focus >= preview->segments.size()) return {};
  segment_edit = edit_of(*preview, preview->focus);
  return consumed();
}

KeyEventResult Session::cycle_selection(int step) {
  if (raw_input.empty()) return {};
  if (preview) {
    if (preview->focus >= preview->segments.size()) return {};
    const std::uint64_t f = preview->focus;
    const std::uint64_t n = preview->segments[f].alternatives.size();
    if (n > 0) {
      // A copy is needed because the choice may replace the whole segment list.
      const std::string piece_before = preview->segments[f].piece;
      choose_segment_alternative(step_modulo(preview->segments[f].selected, step, n));
      selection_moved = true;
      // A choice that re-segments replaces the edited segment and every one after it, so the
      // copy Escape restores is taken anew: the old one no longer fits what follows it, and
      // writing it back would drop or double typed letters.
      if (segment_edit && segment_edit->segment_index == f && f < preview->segments.size() &&
          preview->segments[f].piece != piece_before) {
        segment_edit->saved_segment = preview->segments[f];
      }
    }
    return consumed();
  }
  if (candidates.empty()) return {};
  selected_index = step_modulo(selected_index, step, candidates.size());
  selection_moved = true;
  return consumed();
}

// `index` counts from 0 within a page. A digit that cannot be a choice, because nothing is
// composed or it lies beyond the page, is typed as a character instead.
KeyEventResult Session::select_by_digit(std::uint64_t index, std::uint32_t keyval) {
  // The minimum of 1 also keeps the modulo below from dividing by zero.
  const std::uint64_t page = page_size == 0 ? 1 : page_size;
  const auto type_digit = [&] {
    return is_printable_keyval(keyval) ? append_character(keyval) : KeyEventResult{};
  };
  if (raw_input.empty() || index >= page) return type_digit();

  if (segment_edit) {
    if (preview && segment_edit->segment_index < preview->segments.size()) {
      PreviewSegment& segment = preview->segments[segment_edit->segment_index];
      // Sets the index directly and not through `choose_segment_alternative`, so the segment
      // boundaries stay put during an edit.
      if (index < segment.alternatives.size()) segment.selected = index;
    }
    selection_moved = true;
    return consumed();
  }

  if (preview) {
    if (preview->focus >= preview->segments.size()) return {};
    if (index < preview->segments[preview->focus].alternatives.size()) {
      choose_segment_alternative(index);
      selection_moved = true;
    }
    return consumed();
  }

  if (candidates.empty()) return type_digit();
  // With 13 selected and 10 per page, the page starts at 10, so index 2 picks candidate 12 if the
  // list reaches that far.
  const std::uint64_t page_start = selected_index - selected_index % page;
  // A start so large that the sum would wrap lies past every list.
  if (page_start <= std::numeric_limits<std::uint64_t>::max() - index &&
      page_start + index < candidates.size()) {
    selected_index = page_start + index;
    selection_moved = true;
  }
  return consumed();
}

KeyEventResult Session::escape() {
  std::optional<SegmentEditState> edit = std::move(segment_edit);
  // Moving from an optional leaves it engaged, so it has to be reset explicitly.
  segment_edit.reset();
  if (!edit) {
    if (raw_input.empty()) return {};
    clear_composition();
    return consumed();
  }
  if (!preview || edit->segment_index >= preview->segments.size()) return consumed();
  // The saved segment comes back as it was; nothing is decoded.
  preview->segments[edit->segment_index] = std::move(edit->saved_segment);
  preview->focus = edit->segment_index;
  raw_input = rebuild_raw_from_segments(preview->segments);
  preview->raw_text = raw_input;
  return consumed();
}

// Tries the sources in order: the preview's texts, the selected candidate, a split by the commit
// refiner, then whatever is selected or typed. The pieces are kept apart until the end because
// history counts each one separately.
KeyEventResult Session::commit_composition() {
  if (raw_input.empty()) return {};

  std::vector<std::string> pieces;
  bool chosen = false;
  if (preview) {
    bool any_text = false;
    for (const auto& segment : preview->segments) {
      if (!segment_text(segment).empty()) any_text = true;
    }
    if (any_text) {
      for (const auto& segment : preview->segments) pieces.emplace_back(segment_text(segment));
      chosen = true;
    }
  }
  // A candidate that is empty or merely repeats the input does not count as a choice, which leaves
  // the refiner its turn.
  if (!chosen && selected_index < candidates.size() && !candidates[selected_index].empty() &&
      candidates[selected_index] != raw_input) {
    const std::string& c = candidates[selected_index];
    // The refined pieces are used only for the top candidate and only when they spell the same
    // text, so history gets the separate words instead of one long entry.
    if (selected_index == 0 && refined_pieces &&
        whitespace_free_key(join(*refined_pieces)) == whitespace_free_key(c)) {
      pieces = *refined_pieces;
    } else {
      pieces = {c};
    }
    chosen = true;
  }
  if (!chosen && !candidates.empty() &&
      (candidates.front().empty() || candidates.front() == raw_input) && commit_refiner) {
    auto split = split_commit_by_spans(*this, *commit_refiner, raw_input);
    if (split && whitespace_free_key(join(*split)) != whitespace_free_key(raw_input)) {
      pieces = std::move(*split);
      chosen = true;
    }
  }
  if (!chosen) {
    pieces = {selected_index < candidates.size() ? candidates[selected_index] : raw_input};
  }

  std::string text = join(pieces);
  KeyEventResult result{std::nullopt, true, false};
  if (text.empty()) {
    // Enter never replaces a composition by nothing: an empty choice commits what was typed.
    text = raw_input;
  } else if (text != raw_input) {
    for (const auto& piece : pieces) {
      if (count_committed_piece(history, piece)) result.history_changed = true;
    }
  }
  // The clear comes after `text` is complete, since it empties the strings that text was built
  // from.
  clear_composition();
  result.commit_text = std::move(text);
  return result;
}

}  // namespace lotrevan
