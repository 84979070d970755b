// Drives a session over the full engine (built once) with the eager preview through arbitrary
// key sequences. Besides not crashing or reading past a list, nothing typed may be lost: a
// consumed Enter commits a non-empty text and Escape commits nothing. Keyvals outside the
// scalar values are never taken in letter-pick mode, nor in NiDA mode unless the key code is
// the layout's. Each snapshot is checked against what it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "session/src/key_dispatch.h"
#include "session/src/session.h"
#include "session/src/snapshot.h"
#include "tools/data/inspect/keys_command.h"

namespace {

using lotrevan::InputMode;
using lotrevan::KeyEventResult;
using lotrevan::Session;

// Keys worth reaching often: editing keys, letters, digits and a few others.
constexpr std::uint32_t kPalette[] = {
    0x20,   0xFF08, 0xFF09, 0xFF0D, 0xFF8D, 0xFF1B, 0xFF51, 0xFF52, 0xFF53, 0xFF54, 0xFFE5,
    0xFF96, 'a',    'b',    'c',    'd',    'e',    'g',    'h',    'i',    'k',    'l',
    'm',    'n',    'o',    'p',    'r',    's',    't',    'u',    'y',    'A',    'K',
    '0',    '1',    '2',    '5',    '9',    '.',    ',',    '-',    '\'',   '?',    '"',
};
constexpr std::size_t kMaxKeys = 48;

std::uint32_t read_u32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value = value << 8 | *data;
  return value;
}

void check_snapshot(const Session& session) {
  const lotrevan::SessionSnapshot snap = session.snapshot();
  if (snap.candidate_display.size() != snap.candidates.size()) std::abort();
  if (snap.selected_index.has_value() == snap.candidates.empty()) std::abort();
  if (snap.segment_edit_active && !snap.segmented_active) std::abort();
  if (snap.preedit.empty() && !snap.raw_preedit.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t first = *data++;
  --size;
  const InputMode modes[] = {InputMode::Roman, InputMode::Nida, InputMode::CharPick};
  auto made = lotrevan::make_keys_session("full", modes[first % 3], lotrevan::PreviewMode::Eager);
  if (!made) std::abort();
  Session session = std::move(*made);
  session.page_size = first & 0x80 ? 0 : 10;

  for (std::size_t n = 0; n < kMaxKeys && size > 0; ++n) {
    const std::uint8_t op = *data++;
    --size;
    std::uint32_t keyval = 0;
    std::uint32_t keycode = 0;
    std::uint32_t state = 0;
    if (op < 0xE0) {
      // A palette key with a few of the modifier bits.
      keyval = kPalette[op % std::size(kPalette)];
      const std::uint8_t bits = op / std::size(kPalette);
      if (bits & 1) state |= lotrevan::kShiftMask;
      if (bits & 2) state |= lotrevan::kAltGrMask;
      if (bits & 4) state |= 0x40000000;
      keycode = lotrevan::fallback_keycode(lotrevan::fold_ascii_letter(keyval)).value_or(0);
    } else {
      // Any event at all.
      keyval = read_u32(data, size);
      keycode = read_u32(data, size);
      state = read_u32(data, size);
    }
    const InputMode mode = session.input_mode;
    const bool had_input = !session.raw_input.empty();
    const KeyEventResult result = session.handle_key(keyval, keycode, state);
    if (result.history_changed && !result.commit_text) std::abort();
    if (!result.consumed && (result.commit_text || result.history_changed)) std::abort();
    // In NiDA mode a key code of the layout decides whatever the keyval.
    const bool keyval_decides = mode == InputMode::CharPick ||
                                (mode == InputMode::Nida && !lotrevan::in_nida_key_set(keycode));
    if (keyval_decides && !lotrevan::is_scalar_value(keyval) && result.consumed) {
      std::abort();
    }
    if (mode == InputMode::Roman && (state & lotrevan::kModifierMask) == 0) {
      const bool enter =
          keyval == lotrevan::keysym::kReturn || keyval == lotrevan::keysym::kKpEnter;
      if (enter && had_input &&
          (!result.consumed || !result.commit_text || result.commit_text->empty())) {
        std::abort();
      }
      if (keyval == lotrevan::keysym::kEscape && result.commit_text) std::abort();
    }
    check_snapshot(session);
  }
  return 0;
}
