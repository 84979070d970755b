#pragma once

// What the key handler reads of a key event: the modifier bits, the physical keys the NiDA
// layout covers, and the keyval-to-key-code table used when a front end reports a key code
// outside them. `Session::handle_key` itself is declared with the session.

#include <array>
#include <cstdint>
#include <optional>

#include "session/src/nida_table.h"

namespace lotrevan {

// IBus modifier bits.
inline constexpr std::uint32_t kShiftMask = 0x1;
inline constexpr std::uint32_t kAltGrMask = 0x80;  // Mod5
// Control, Mod1, Super, Hyper, Meta and Release: such keys always go to the application.
inline constexpr std::uint32_t kModifierMask = 0x5C00000C;

// X keysyms the handler knows by value.
namespace keysym {
inline constexpr std::uint32_t kSpace = 0x20;
inline constexpr std::uint32_t kBackSpace = 0xFF08;
inline constexpr std::uint32_t kTab = 0xFF09;
inline constexpr std::uint32_t kReturn = 0xFF0D;
inline constexpr std::uint32_t kEscape = 0xFF1B;
inline constexpr std::uint32_t kLeft = 0xFF51;
inline constexpr std::uint32_t kUp = 0xFF52;
inline constexpr std::uint32_t kRight = 0xFF53;
inline constexpr std::uint32_t kDown = 0xFF54;
inline constexpr std::uint32_t kKpEnter = 0xFF8D;
inline constexpr std::uint32_t kCapsLock = 0xFFE5;
}  // namespace keysym

// The 48 key codes of the NiDA layout: 2-13, 16-27, 30-41, 43-53 and 57.
constexpr bool in_nida_key_set(std::uint32_t keycode) {
  return (keycode >= 2 && keycode <= 13) || (keycode >= 16 && keycode <= 27) ||
         (keycode >= 30 && keycode <= 41) || (keycode >= 43 && keycode <= 53) || keycode == 57;
}

struct KeyvalKeycode {
  std::uint32_t keyval;   // printable ASCII, letters in lower case
  std::uint32_t keycode;  // the US QWERTY key that bears it
};

// Every printable ASCII character but the upper-case letters and '#'; the double quote sits
// on the key of the digit 3, where the NiDA layout puts it.
inline constexpr std::array<KeyvalKeycode, 68> keyval_fallback_table{{
    {0x31, 2},  {0x21, 2},  {0x32, 3},  {0x40, 3},  {0x33, 4},  {0x22, 4},  {0x34, 5},  {0x24, 5},
    {0x35, 6},  {0x25, 6},  {0x36, 7},  {0x5E, 7},  {0x37, 8},  {0x26, 8},  {0x38, 9},  {0x2A, 9},
    {0x39, 10}, {0x28, 10}, {0x30, 11}, {0x29, 11}, {0x2D, 12}, {0x5F, 12}, {0x3D, 13}, {0x2B, 13},
    {'q', 16},  {'w', 17},  {'e', 18},  {'r', 19},  {'t', 20},  {'y', 21},  {'u', 22},  {'i', 23},
    {'o', 24},  {'p', 25},  {0x5B, 26}, {0x7B, 26}, {0x5D, 27}, {0x7D, 27}, {'a', 30},  {'s', 31},
    {'d', 32},  {'f', 33},  {'g', 34},  {'h', 35},  {'j', 36},  {'k', 37},  {'l', 38},  {0x3B, 39},
    {0x3A, 39}, {0x27, 40}, {0x60, 41}, {0x7E, 41}, {0x5C, 43}, {0x7C, 43}, {'z', 44},  {'x', 45},
    {'c', 46},  {'v', 47},  {'b', 48},  {'n', 49},  {'m', 50},  {0x2C, 51}, {0x3C, 51}, {0x2E, 52},
    {0x3E, 52}, {0x2F, 53}, {0x3F, 53}, {0x20, 57},
}};

// A Unicode scalar value: not a surrogate, not above U+10FFFF.
constexpr bool is_scalar_value(std::uint32_t value) {
  return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// A to Z become a to z; everything else is returned as it is.
constexpr std::uint32_t fold_ascii_letter(std::uint32_t value) {
  return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
}

// The key code of a folded keyval in `keyval_fallback_table`.
std::optional<std::uint32_t> fallback_keycode(std::uint32_t keyval);

// AltGr wins over Shift.
constexpr KeyLevel nida_level(std::uint32_t state) {
  if (state & kAltGrMask) return KeyLevel::AltGr;
  if (state & kShiftMask) return KeyLevel::Shift;
  return KeyLevel::Base;
}

// The physical key a NiDA key event stands for: the key code itself when it is in the set,
// else the fallback for its keyval; nothing when neither applies.
std::optional<std::uint32_t> nida_keycode(std::uint32_t keyval, std::uint32_t keycode);

}  // namespace lotrevan
