/*
 * Finds White_Space by decoding UTF-8 one code point at a time, so a multi-byte space is handled
 * whole rather than byte by byte.
 */
#include "common/src/text.h"

#include "common/src/utf8.h"

namespace lotrevan {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t p = begin;
    auto c = decode_utf8_at(text, p);
    if (!c || !is_white_space(*c)) break;
    begin = p;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Backs up over continuation bytes to the lead byte: for the no-break space C2 A0, start moves
    // from A0 to C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    auto c = decode_utf8_at(text, p);
    if (!c || p != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_all_white_space(std::string_view text) { return trim_white_space(text).empty(); }

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto c = decode_utf8_at(text, pos);
    // An undecodable byte is kept and stepped over by hand, because decode_utf8_at leaves pos
    // unchanged and the loop would not advance.
    if (!c) {
      out.push_back(text[start]);
      pos = start + 1;
      continue;
    }
    if (!is_white_space(*c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace lotrevan
