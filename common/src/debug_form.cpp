/*
 * Writes text in a quoted, escaped form for messages, one decoded character at a time, and copies
 * printable characters as their original bytes.
 */
#include "common/src/debug_form.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

bool prints(char32_t c) {
  if (c == U' ') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  // Controls, format characters, surrogates, private use, unassigned and the
  // separators other than the plain space are shown escaped.
  return (mask & (U_GC_C_MASK | U_GC_Z_MASK)) == 0;
}

}  // namespace

std::string debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  char buf[16];
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto c = decode_utf8_at(text, pos);
    if (!c) {
      // Only the first bad byte is consumed, so decoding tries again at the next one: a cut-off
      // sequence E1 9E gives \xE1\xE9 only if those are its bytes, here \xE1\x9E.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[start]));
      out += buf;
      pos = start + 1;
      continue;
    }
    switch (*c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (prints(*c)) {
          out.append(text.substr(start, pos - start));
        } else {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(*c));
          out += buf;
        }
    }
  }
  out.push_back('"');
  return out;
}

// An empty string gives Some("") and so stays distinct from None.
std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + debug_text(*value) + ")";
}

}  // namespace lotrevan
