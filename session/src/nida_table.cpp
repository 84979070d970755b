/*
 * Reads the embedded key layout and finds what a physical key types at a given level. Each CSV
 * line after the first is split into fields, its hexadecimal numbers and level name are parsed,
 * and a failure at one step drops that line alone. nida_table_once does this on first use and then
 * shares the same unchanged rows, so pointers from lookup_nida_key into the built-in table stay
 * valid.
 */
#include "session/src/nida_table.h"

#include <cstddef>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "session/src/text_lines.h"

// The layout is read in place from the program image.
__asm__(
    ".section .rodata.lotrevan_nida_csv,\"a\",@progbits\n"
    ".global lotrevan_nida_csv_begin\n"
    "lotrevan_nida_csv_begin:\n"
    ".incbin \"" LOTREVAN_SOURCE_DIR
    "/data/tables/nida.csv\"\n"
    ".global lotrevan_nida_csv_end\n"
    "lotrevan_nida_csv_end:\n"
    ".byte 0\n"
    ".previous\n");
// The array type makes each name stand for its label's address; the end label is one past the last
// CSV byte.
extern "C" const char lotrevan_nida_csv_begin[];
extern "C" const char lotrevan_nida_csv_end[];

namespace lotrevan {

namespace {

// A hexadecimal unsigned 32-bit number: an optional single "+", then one or
// more hex digits of either case, no prefix, no overflow.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : text) {
    std::uint32_t digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<std::uint32_t>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<std::uint32_t>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<std::uint32_t>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before the shift, which would push out the top four bits: FFFFFFFF is accepted, while
    // a ninth digit after it is refused. Leading zeros do not count towards this.
    if (value > (UINT32_MAX >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

std::optional<KeyLevel> parse_level(std::string_view text) {
  if (text == "base") return KeyLevel::Base;
  if (text == "shift") return KeyLevel::Shift;
  if (text == "altgr") return KeyLevel::AltGr;
  return std::nullopt;
}

bool is_scalar_value(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

std::string_view builtin_nida_csv() {
  return {lotrevan_nida_csv_begin,
          static_cast<std::size_t>(lotrevan_nida_csv_end - lotrevan_nida_csv_begin)};
}

std::optional<std::string> codepoints_to_string(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Skip a run of white space, then take the token up to the next one.
    std::size_t next = pos;
    // Decoding advances next, not pos, so pos still marks the start of a token when the character
    // is not white space.
    const auto c = decode_utf8_at(text, next);
    if (!c) return std::nullopt;
    if (is_white_space(*c)) {
      pos = next;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size()) {
      next = pos;
      const auto d = decode_utf8_at(text, next);
      if (!d) return std::nullopt;
      if (is_white_space(*d)) break;
      pos = next;
    }
    const auto cp = parse_hex_u32(text.substr(start, pos - start));
    // Surrogates and values above 10FFFF have no UTF-8 form. "17D2 1780" gives a text of two
    // characters.
    if (!cp || !is_scalar_value(*cp)) return std::nullopt;
    append_utf8(out, static_cast<char32_t>(*cp));
  }
  return out;
}

std::optional<NidaKey> next_nida_row(std::string_view line) {
  std::string_view fields[5];
  std::size_t count = 0;
  while (count < 4) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) break;
    fields[count++] = line.substr(0, comma);
    line.remove_prefix(comma + 1);
  }
  fields[count++] = line;  // the last field keeps any further commas
  // Four fields are enough, so a line without the source column is accepted.
  if (count < 4) return std::nullopt;

  // The number is read as hexadecimal: 1E means key code 30.
  const auto scancode = parse_hex_u32(trim_white_space(fields[1]));
  if (!scancode) return std::nullopt;
  const auto level = parse_level(trim_white_space(fields[2]));
  if (!level) return std::nullopt;
  auto output = codepoints_to_string(trim_white_space(fields[3]));
  // A blank output field parses to an empty text without an error, so it is refused here to keep
  // each stored output non-empty.
  if (!output || output->empty()) return std::nullopt;
  return NidaKey{std::move(*output), *scancode, *level};
}

std::vector<NidaKey> parse_nida_table(std::string_view text) {
  std::vector<NidaKey> rows;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (auto row = next_nida_row(line)) rows.push_back(std::move(*row));
  });
  return rows;
}

const std::vector<NidaKey>& nida_table_once() {
  // Never freed: other threads may still hold references at exit.
  static const std::vector<NidaKey>* const table =
      new std::vector<NidaKey>(parse_nida_table(builtin_nida_csv()));
  return *table;
}

const NidaKey* lookup_nida_key(std::uint32_t scancode, KeyLevel level,
                               std::span<const NidaKey> table) {
  for (const NidaKey& key : table) {
    if (key.scancode == scancode && key.level == level) return &key;
  }
  return nullptr;
}

}  // namespace lotrevan
