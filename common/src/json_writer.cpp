/*
 * Builds compact JSON by appending to one string, with no tree and no stack of open containers.
 * Values, keys and opening brackets first call separate(), which writes a comma unless first_ is
 * set and then clears it. Opening brackets and keys set first_ again, so what follows them gets no
 * comma. Keys and strings go through append_json_string, which copies plain stretches whole and
 * breaks them only for escapes.
 */
#include "common/src/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/src/float_format.h"

namespace lotrevan {
namespace {

constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// True when any of the 8 bytes is below 0x20, a double quote or a backslash.
bool any_needs_escape(std::uint64_t word) {
  // Each term sets the top bit of a matching byte: 0x1f - 0x20 wraps to 0xff, while ~word masks
  // out bytes from 0x80 up, so UTF-8 text passes. A borrow may also mark a byte above a real
  // match, so the result tells whether, not where.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  return (((word - kOnes * 0x20) & ~word & kHigh) | has_zero(word ^ (kOnes * '"')) |
          has_zero(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Start of the bytes not yet copied. For "a", line feed, "b": at i = 1 the "a" is copied and run
  // becomes 2; the append after the loop adds the "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most text needs no escape: step over it a word at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (any_needs_escape(word)) break;
      i += 8;
    }
    // The word steps can stop exactly at the end, where text[i] would be out of range.
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  // Even an empty container counts as an item of its parent, so [[],1] gets its comma.
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::null_value() {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::bool_value(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::uint_value(std::uint64_t value) {
  separate();
  // The longest value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::int_value(std::int64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::double_value(double value) {
  separate();
  append_double(out_, value);
  return *this;
}

JsonWriter& JsonWriter::string_value(std::string_view value) {
  separate();
  append_json_string(out_, value);
  return *this;
}

JsonWriter& JsonWriter::optional_string_value(const std::optional<std::string>& value) {
  return value ? string_value(*value) : null_value();
}

JsonWriter& JsonWriter::optional_uint_value(const std::optional<std::uint64_t>& value) {
  return value ? uint_value(*value) : null_value();
}

}  // namespace lotrevan
