/*
 * Routes one key event to the action for the session's current input mode. The order of tests is:
 * a disabled session, keys with modifiers, Caps Lock, and then the mode. Nida mode looks up an
 * output text in the layout, char-pick mode fills the candidates from a letter, and Roman mode
 * drives selection, editing and committing. A default result passes the key on.
 */
#include "session/src/key_dispatch.h"

#include "session/src/letter_relations.h"
#include "session/src/session.h"

namespace lotrevan {
namespace {

KeyEventResult consumed() { return KeyEventResult{std::nullopt, true, false}; }

KeyEventResult handle_nida_key(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state) {
  const auto code = nida_keycode(keyval, keycode);
  if (!code) return {};
  // A key at a level the layout lacks is passed on; the fallback is not tried for it.
  const NidaKey* key = lookup_nida_key(*code, nida_level(state));
  if (key == nullptr) return {};
  return KeyEventResult{key->output, true, false};
}

}  // namespace

std::optional<std::uint32_t> fallback_keycode(std::uint32_t keyval) {
  for (const auto& entry : keyval_fallback_table) {
    if (entry.keyval == keyval) return entry.keycode;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> nida_keycode(std::uint32_t keyval, std::uint32_t keycode) {
  // The physical key wins over the keyval, so key code 16 is returned as it is even when the
  // keyval is not q.
  if (in_nida_key_set(keycode)) return keycode;
  if (!is_scalar_value(keyval)) return std::nullopt;
  // The table has letters in lower case only: keyval A (0x41) folds to 0x61 and finds key code 30.
  // Shift is not lost, since the level is taken from state.
  const std::uint32_t folded = fold_ascii_letter(keyval);
  if (folded < 0x20 || folded > 0x7E) return std::nullopt;
  return fallback_keycode(folded);
}

KeyEventResult Session::handle_key(std::uint32_t keyval, std::uint32_t keycode,
                                   std::uint32_t state) {
  if (!enabled) return {};
  focused = true;
  // Tested before Caps Lock, so that its release is passed on and does not toggle again.
  if (state & kModifierMask) return {};
  if (keyval == keysym::kCapsLock) {
    // Char-pick mode also goes to Roman, as only Roman leads to Nida.
    input_mode = input_mode == InputMode::Roman ? InputMode::Nida : InputMode::Roman;
    clear_composition();
    return consumed();
  }

  switch (input_mode) {
    case InputMode::Nida:
      // The composition is never touched in this mode.
      return handle_nida_key(keyval, keycode, state);
    case InputMode::CharPick: {
      if (!is_scalar_value(keyval)) return {};
      const std::uint32_t letter = fold_ascii_letter(keyval);
      if (letter < 'a' || letter > 'z') return {};
      candidates = related_texts(static_cast<char32_t>(letter));
      raw_input.clear();
      selected_index = 0;
      preview.reset();
      return consumed();
    }
    case InputMode::Roman:
      break;
  }

  switch (keyval) {
    case keysym::kSpace:
    case keysym::kDown:
      return cycle_selection(+1);
    case keysym::kUp:
      return cycle_selection(-1);
    case keysym::kLeft:
      return move_segment_focus(-1);
    case keysym::kRight:
      return move_segment_focus(+1);
    case keysym::kBackSpace:
      return backspace();
    case keysym::kTab:
      return toggle_segment_edit();
    case keysym::kReturn:
    case keysym::kKpEnter:
      return commit_composition();
    case keysym::kEscape:
      return escape();
    // Digits 1 to 9 give indexes 0 to 8, so 0 stands for the tenth candidate.
    case '0':
      return select_by_digit(9, keyval);
    default:
      break;
  }
  if (keyval >= '1' && keyval <= '9') return select_by_digit(keyval - '1', keyval);
  // Digits fall in this range too, so they must be tested first.
  if (keyval >= 0x21 && keyval <= 0x7E) return append_character(keyval);
  return {};
}

}  // namespace lotrevan
