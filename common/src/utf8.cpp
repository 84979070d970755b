#include "common/src/utf8.h"

#include <cstdint>
#include <cstring>

namespace lotrevan {

std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t& pos) {
  const std::size_t n = bytes.size();
  if (pos >= n) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 < 0x80) {
    ++pos;
    return static_cast<char32_t>(b0);
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (n - pos < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  // One pass without decoding: image strings are validated on every read, so this is hot.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    // Three-byte characters (Khmer, like most of the scripts in U+0800..U+FFFF) in a tight
    // loop: a lead 1110xxxx other than E0 and ED (whose second bytes are narrower) takes any
    // two continuation bytes. Anything else is left to the general step below.
    while (i + 3 <= n) {
      const unsigned char lead = p[i];
      if ((lead & 0xF0) != 0xE0 || lead == 0xE0 || lead == 0xED) break;
      if (((p[i + 1] & 0xC0) != 0x80) || ((p[i + 2] & 0xC0) != 0x80)) break;
      i += 3;
    }
    if (i >= n) break;
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    auto continuation = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    if (b0 < 0xC2) return false;  // a continuation byte or an overlong two-byte lead
    if (b0 <= 0xDF) {
      if (n - i < 2 || !continuation(i + 1)) return false;
      i += 2;
    } else if (b0 <= 0xEF) {
      if (n - i < 3) return false;
      const unsigned char b1 = p[i + 1];
      // E0 must not be overlong (b1 from A0); ED must not reach the surrogates (b1 below A0).
      const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
      if (b1 < low || b1 > high || !continuation(i + 2)) return false;
      i += 3;
    } else if (b0 <= 0xF4) {
      if (n - i < 4) return false;
      const unsigned char b1 = p[i + 1];
      // F0 must not be overlong (b1 from 90); F4 must stay at or below U+10FFFF (b1 below 90).
      const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
      if (b1 < low || b1 > high || !continuation(i + 2) || !continuation(i + 3)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto c = decode_utf8_at(bytes, pos);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::u32string to_u32(std::string_view valid) {
  std::u32string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    auto c = decode_utf8_at(valid, pos);
    if (c) {
      out.push_back(*c);
    } else {
      out.push_back(U'\uFFFD');
      ++pos;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t byte_offset_of_char(std::string_view valid, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return valid.size();
}

std::string_view char_slice(std::string_view valid, std::size_t start, std::size_t end) {
  if (end < start) end = start;
  const std::size_t b = byte_offset_of_char(valid, start);
  const std::size_t e = byte_offset_of_char(valid, end);
  return valid.substr(b, e - b);
}

}  // namespace lotrevan
