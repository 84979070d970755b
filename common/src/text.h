#pragma once

#include <string>
#include <string_view>

namespace lotrevan {

// Text order: by UTF-8 bytes, the first differing byte deciding as an unsigned
// value, a proper prefix first. Returns <0, 0 or >0.
inline int compare_text(std::string_view a, std::string_view b) {
  // std::string_view::compare uses char_traits<char>, which compares as unsigned char.
  return a.compare(b);
}
inline bool text_less(std::string_view a, std::string_view b) { return a.compare(b) < 0; }

// The Unicode White_Space property: exactly 25 code points.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or holds only White_Space characters.
bool is_all_white_space(std::string_view text);

// The text with every White_Space character removed.
std::string remove_white_space(std::string_view text);

}  // namespace lotrevan
