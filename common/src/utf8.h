#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lotrevan {

// Strict UTF-8: overlong forms, surrogates, code points above U+10FFFF and
// truncated sequences are all invalid.
bool is_valid_utf8(std::string_view bytes);

// Decodes one scalar value starting at `pos` and moves `pos` past it; on an
// invalid or truncated sequence returns nothing and leaves `pos` unchanged.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t& pos);

// Decodes the whole text; nothing when any sequence is invalid.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Decodes text already known to be valid UTF-8 (invalid sequences become U+FFFD).
std::u32string to_u32(std::string_view valid);

void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view chars);

// Number of Unicode scalar values of valid UTF-8 text (counts non-continuation bytes). Inline:
// the decoders count the characters of many short keys per keystroke.
inline std::size_t char_count(std::string_view valid) {
  std::size_t n = 0;
  for (const char ch : valid) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Byte offset of the character at index `chars` (clamped to the end).
std::size_t byte_offset_of_char(std::string_view valid, std::size_t chars);

// The characters [start, end) of valid UTF-8 text, as a view.
std::string_view char_slice(std::string_view valid, std::size_t start, std::size_t end);

}  // namespace lotrevan
