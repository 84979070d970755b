#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lotrevan {

// A fault met by the JSON reader, or a refusal of a value it read. `line` and
// `column` are both 0 when the message carries no position.
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line {} column {}" when it has a position.
  std::string display() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// A JSON number as read: a non-negative integer literal is kept unsigned, a
// negative one signed, and every other number (fraction, exponent, "-0", or an
// integer beyond 64 bits) is a double.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;

  friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

// One value as the reader meets it: scalars whole; arrays and objects only by
// their opening bracket, which is left unread.
struct JsonToken {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, ArrayStart, ObjectStart };
  Kind kind = Kind::Null;
  bool boolean = false;
  JsonNumber number;
  std::string string;  // escapes decoded
};

// How messages describe a refused value: "null", "boolean `true`",
// "integer `-1`", "floating point `65.0`", "string \"x\"", "sequence", "map".
std::string describe_json_number(const JsonNumber& number);
std::string describe_json_token(const JsonToken& token);

// A strict RFC 8259 reader over one text, read front to back. It is a cursor:
// callers drive it value by value (objects entry by entry), which lets them act
// on a key before its value is read. Every fault it finds carries the line
// and the byte column where reading stopped.
class JsonReader {
 public:
  // Arrays and objects nest at most this deep; opening one more level fails.
  static constexpr int kMaxDepth = 127;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Strings that are only skipped are then checked for their syntax, not for
  // UTF-8: for readers of raw bytes that need valid text only where they keep it.
  void skip_strings_unchecked() { check_skipped_utf8_ = false; }

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }

  // Skips JSON white space (space, tab, line feed, carriage return) and returns
  // the next byte without taking it; nothing at the end of the text.
  std::optional<char> skip_space();

  // Placed at the number of bytes read so far (a refusal of what was read).
  JsonError error_here(std::string message) const;
  // Placed at the next byte, counted from 1, or at the text's length at its end.
  JsonError error_at_next(std::string message) const;

  // Reads the next value if it is a scalar; stops before "[" or "{".
  JsonResult<JsonToken> read_token();
  // Reads and checks one whole value of any kind, nested levels included.
  JsonResult<void> skip_value();

  // Opens the array or object whose bracket skip_space just returned.
  JsonResult<void> enter();
  void leave() { --depth_; }

  // Array elements: true when another element follows (positioned at it).
  JsonResult<bool> next_element(bool& first);
  JsonResult<void> end_array();
  // Object entries: true when another key was read into `key` (when given).
  JsonResult<bool> next_key(bool& first, std::string* key);
  JsonResult<void> read_colon();
  JsonResult<void> end_object();
  // After the outer value only white space may follow.
  JsonResult<void> end_document();

 private:
  JsonResult<void> read_string_body(std::string* out);
  JsonResult<void> read_escape(std::string* out);
  JsonResult<std::uint16_t> read_hex4();
  JsonResult<JsonNumber> read_number();
  JsonResult<void> read_literal_rest(std::string_view rest);
  JsonError error_at_offset(std::size_t offset, std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool check_skipped_utf8_ = true;
};

}  // namespace lotrevan
