/*
 * Reads JSON piece by piece from one text, with pos_ as the only cursor. read_token consumes a
 * scalar but stops on an opening bracket; the caller then uses enter(), loops over next_element or
 * next_key with read_colon, and closes with leave() and end_array or end_object. skip_value
 * follows that same path for values nobody wants. Functions return at the first error, whose
 * position comes from pos_ at that moment, so where the cursor stands before a fail decides the
 * column reported.
 */
#include "common/src/json_reader.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "common/src/debug_form.h"
#include "common/src/float_format.h"
#include "common/src/utf8.h"

namespace lotrevan {
namespace {

// Byte classes inside a string: 0 copied as is, 1 ends the plain run (quote,
// backslash, control character), 2 non-ASCII (copied, but checked as UTF-8).
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int i = 0x80; i < 0x100; ++i) t[i] = 2;
  return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::unexpected<JsonError> fail(JsonError error) { return std::unexpected(std::move(error)); }

}  // namespace

std::string JsonError::display() const {
  // Line numbers start at 1, so 0 marks an error without a position.
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_json_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Kind::Signed:
      return "integer `" + std::to_string(number.signed_value) + "`";
    case JsonNumber::Kind::Float:
      break;
  }
  return "floating point `" + format_double(number.float_value) + "`";
}

// Names what was found, for error messages; arrays and objects are named by kind alone, as the
// token holds only their start.
std::string describe_json_token(const JsonToken& token) {
  switch (token.kind) {
    case JsonToken::Kind::Null:
      return "null";
    case JsonToken::Kind::Bool:
      return token.boolean ? "boolean `true`" : "boolean `false`";
    case JsonToken::Kind::Number:
      return describe_json_number(token.number);
    case JsonToken::Kind::String:
      return "string " + debug_text(token.string);
    case JsonToken::Kind::ArrayStart:
      return "sequence";
    case JsonToken::Kind::ObjectStart:
      break;
  }
  return "map";
}

// Returns the next character without consuming it; callers step over it themselves once they
// accept it.
std::optional<char> JsonReader::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

JsonError JsonReader::error_at_offset(std::size_t offset, std::string message) const {
  // Line from 1; column = bytes from the start of the line up to `offset`.
  const std::string_view before = text_.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n' ? 1 : 0;
  return JsonError{std::move(message), line, offset - line_start};
}

// For errors found after the bad character was consumed: pos_ is one past it, which is its column
// counted from 1.
JsonError JsonReader::error_here(std::string message) const {
  return error_at_offset(pos_, std::move(message));
}

// For errors found by looking ahead: the bad character is still at pos_, so one is added to get
// the same column. At the end of the text nothing is added.
JsonError JsonReader::error_at_next(std::string message) const {
  return error_at_offset(pos_ < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

JsonResult<std::uint16_t> JsonReader::read_hex4() {
  if (text_.size() - pos_ < 4) {
    // Moves to the end so that a cut-off escape is reported there and not at its first digit.
    pos_ = text_.size();
    return fail(error_here("EOF while parsing a string"));
  }
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(text_[pos_++]);
    // The position is that of the first character that is not a hex digit.
    if (h < 0) return fail(error_here("invalid escape"));
    // Digits 1780 build up as 1, 23, 376, 6016, which is 0x1780.
    value = value * 16 + h;
  }
  return static_cast<std::uint16_t>(value);
}

// Called with pos_ just past the backslash. `out` is null while skipping; the escape is still
// checked in full, only nothing is stored.
JsonResult<void> JsonReader::read_escape(std::string* out) {
  if (pos_ == text_.size()) return fail(error_here("EOF while parsing a string"));
  const char e = text_[pos_++];
  char plain = 0;
  switch (e) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail(error_here("invalid escape"));
  }
  if (e != 'u') {
    if (out) out->push_back(plain);
    return {};
  }
  auto first = read_hex4();
  if (!first) return fail(std::move(first.error()));
  const std::uint16_t high = *first;
  // A trailing surrogate cannot come first, so it is refused before looking for a partner.
  if (high >= 0xDC00 && high <= 0xDFFF) {
    return fail(error_here("lone leading surrogate in hex escape"));
  }
  // Outside the surrogate range the four digits are the whole character.
  if (high < 0xD800 || high > 0xDBFF) {
    if (out) append_utf8(*out, high);
    return {};
  }
  // A leading surrogate must be followed at once by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return fail(error_here("EOF while parsing a string"));
    if (text_[pos_++] != expected) return fail(error_here("unexpected end of hex escape"));
  }
  auto second = read_hex4();
  if (!second) return fail(std::move(second.error()));
  const std::uint16_t low = *second;
  if (low < 0xDC00 || low > 0xDFFF) {
    return fail(error_here("lone leading surrogate in hex escape"));
  }
  if (out) {
    // Each half carries ten bits. D83D DE00 gives 0x3D << 10 = 0xF400, with 0x200 it is 0xF600,
    // and adding 0x10000 makes U+1F600.
    append_utf8(*out, 0x10000 + ((static_cast<char32_t>(high - 0xD800) << 10) | (low - 0xDC00)));
  }
  return {};
}

// Starts just past the opening quote and ends just past the closing one. Plain stretches are
// copied as whole runs between escapes, and `out` is appended to, never cleared.
JsonResult<void> JsonReader::read_string_body(std::string* out) {
  const std::size_t n = text_.size();
  std::size_t run = pos_;
  bool run_non_ascii = false;
  bool bad_utf8 = false;
  auto close_run = [&] {
    // Pure ASCII runs skip the UTF-8 check. A bad run is only noted here, so a syntax error later
    // in the string is reported first.
    if (run_non_ascii && !is_valid_utf8(text_.substr(run, pos_ - run))) bad_utf8 = true;
    if (out) out->append(text_.data() + run, pos_ - run);
    run_non_ascii = false;
  };
  for (;;) {
    std::uint8_t cls = 0;
    // Stops at a quote, backslash or control character, or at the end of the text; cls 2 only
    // marks the run for checking.
    while (pos_ < n && (cls = kStringClass[static_cast<unsigned char>(text_[pos_])]) != 1) {
      run_non_ascii = run_non_ascii || cls == 2;
      ++pos_;
    }
    if (pos_ == n) return fail(error_here("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      close_run();
      ++pos_;
      // Only a text that is not UTF-8 gets here; the check comes when the string is whole.
      if (bad_utf8 && (out != nullptr || check_skipped_utf8_)) {
        return fail(error_here("invalid unicode code point"));
      }
      return {};
    }
    if (c == '\\') {
      close_run();
      ++pos_;
      if (auto r = read_escape(out); !r) return r;
      // The next run starts after the escape, whose decoded form has already been stored.
      run = pos_;
      continue;
    }
    // Steps over the control character so that the reported column is its own.
    ++pos_;
    return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// Needs a minus sign or a digit at pos_. The grammar is checked by hand first, because
// std::from_chars alone would accept forms that JSON forbids, such as "01"; integers that fit keep
// their exact value, and the rest become doubles.
JsonResult<JsonNumber> JsonReader::read_number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == n) return fail(error_here("EOF while parsing a value"));

  const std::size_t int_start = pos_;
  const char lead = text_[pos_++];
  std::uint64_t significand = 0;
  bool too_long = false;
  if (lead == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return fail(error_at_next("invalid number"));
  } else if (is_digit(lead)) {
    significand = static_cast<std::uint64_t>(lead - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so nothing wraps. After 1844674407370955161 a 5 still fits,
      // giving the largest 64-bit value, while a 6 sets too_long. Scanning goes on, as the digits
      // are still needed for the double.
      if (!too_long && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        too_long = true;
      }
      if (!too_long) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail(error_here("invalid number"));
  }
  const std::size_t int_end = pos_;

  bool is_float = false;
  std::size_t frac_start = pos_, frac_end = pos_;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    frac_start = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    frac_end = pos_;
    // A point needs at least one digit after it, so "1." is refused.
    if (frac_end == frac_start) {
      return fail(error_at_next(pos_ < n ? "invalid number" : "EOF while parsing a value"));
    }
    is_float = true;
  }
  std::int64_t exponent = 0;
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool exp_negative = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
    if (pos_ == n) return fail(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_++])) return fail(error_here("invalid number"));
    // The character was consumed so that an error would name its column; a valid digit is given
    // back for the loop below.
    --pos_;
    constexpr std::int64_t kSaturated = 100'000'000'000'000'000;  // far past any double
    while (pos_ < n && is_digit(text_[pos_])) {
      // Stops growing once past the limit: the last step yields less than 10^18, which fits the
      // signed type however many digits follow.
      if (exponent < kSaturated) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }

  JsonNumber number;
  if (!is_float && !too_long) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (!negative) {
      number.kind = JsonNumber::Kind::Unsigned;
      number.unsigned_value = significand;
      return number;
    }
    // Zero is left out so that "-0" becomes a double and keeps its sign.
    if (significand != 0 && significand <= kMinMagnitude) {
      number.kind = JsonNumber::Kind::Signed;
      // The magnitude 2^63 has no positive signed form, so it cannot be negated and the minimum is
      // used directly.
      number.signed_value = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(significand);
      return number;
    }
    // "-0" and integers below the signed range fall through as doubles.
  }

  number.kind = JsonNumber::Kind::Float;
  double value = 0.0;
  // Reads the original text again, sign included, so the double is rounded once from the full
  // digits and not from `significand`.
  const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range is either overflow or underflow; the decimal exponent of the
    // first significant digit tells which (the two bounds are ~630 decades apart).
    std::int64_t magnitude = 0;
    std::size_t first_nonzero = int_start;
    while (first_nonzero < int_end && text_[first_nonzero] == '0') ++first_nonzero;
    if (first_nonzero < int_end) {
      // Decimal exponent of the leading digit: "1e400" gives 0, and with the written exponent 400.
      magnitude = static_cast<std::int64_t>(int_end - first_nonzero) - 1;
    } else {
      std::size_t f = frac_start;
      while (f < frac_end && text_[f] == '0') ++f;
      // With no digit but zeros before the point, zeros after it count down: "0.001e-400" gives
      // -3, in sum -403.
      magnitude = -static_cast<std::int64_t>(f - frac_start) - 1;
    }
    // Too large is an error; too small becomes zero with its sign kept.
    if (magnitude + exponent >= 0) return fail(error_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text_.data() + pos_) {
    return fail(error_here("invalid number"));  // not reachable for checked text
  }
  number.float_value = value;
  return number;
}

// The caller has consumed the first letter. What follows the literal is not looked at here; the
// next structural read refuses it.
JsonResult<void> JsonReader::read_literal_rest(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == text_.size()) return fail(error_here("EOF while parsing a value"));
    if (text_[pos_++] != expected) return fail(error_here("expected ident"));
  }
  return {};
}

JsonResult<JsonToken> JsonReader::read_token() {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing a value"));
  JsonToken token;
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto r = read_literal_rest("ull"); !r) return fail(std::move(r.error()));
      token.kind = JsonToken::Kind::Null;
      return token;
    case 't':
    case 'f': {
      ++pos_;
      const bool value = *c == 't';
      if (auto r = read_literal_rest(value ? "rue" : "alse"); !r) {
        return fail(std::move(r.error()));
      }
      token.kind = JsonToken::Kind::Bool;
      token.boolean = value;
      return token;
    }
    case '"':
      ++pos_;
      if (auto r = read_string_body(&token.string); !r) {
        return fail(std::move(r.error()));
      }
      token.kind = JsonToken::Kind::String;
      return token;
    case '[':
      // pos_ stays on the bracket, because enter() is what steps over it and checks the depth.
      token.kind = JsonToken::Kind::ArrayStart;
      return token;
    case '{':
      token.kind = JsonToken::Kind::ObjectStart;
      return token;
    default:
      break;
  }
  if (*c == '-' || is_digit(*c)) {
    auto number = read_number();
    if (!number) return fail(std::move(number.error()));
    token.kind = JsonToken::Kind::Number;
    token.number = *number;
    return token;
  }
  return fail(error_at_next("expected value"));
}

JsonResult<void> JsonReader::enter() {
  // Checked before the bracket is consumed, so error_at_next points at the bracket that goes too
  // deep.
  if (depth_ >= kMaxDepth) return fail(error_at_next("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

// Checks the grammar of what it skips, so broken JSON in an unwanted value is still an error. It
// calls itself for nested values, and the limit in enter() bounds that recursion.
JsonResult<void> JsonReader::skip_value() {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing a value"));
  switch (*c) {
    case '"':
      ++pos_;
      // Null means check the string but store nothing.
      return read_string_body(nullptr);
    case '[': {
      if (auto r = enter(); !r) return r;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return end_array();
    }
    case '{': {
      if (auto r = enter(); !r) return r;
      bool first = true;
      for (;;) {
        auto more = next_key(first, nullptr);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto r = read_colon(); !r) return r;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return end_object();
    }
    default: {
      auto token = read_token();
      if (!token) return fail(std::move(token.error()));
      return {};
    }
  }
}

// Returns whether another element follows and leaves pos_ at its first character. The closing
// bracket is left for end_array. `first` must start as true for each array; it lets the first
// element come without a comma.
JsonResult<bool> JsonReader::next_element(bool& first) {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing a list"));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return fail(error_at_next("expected `,` or `]`"));
  ++pos_;
  const auto d = skip_space();
  if (!d) return fail(error_at_next("EOF while parsing a value"));
  // In "[1,]" the bracket after the comma is the error, not the end of the list.
  if (*d == ']') return fail(error_at_next("trailing comma"));
  return true;
}

// Also catches a caller that stops before the list is used up: in "[1,2]" after one element the
// comma leads to "trailing characters", while "[1,]" is told apart as a trailing comma.
JsonResult<void> JsonReader::end_array() {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing a list"));
  if (*c == ']') {
    ++pos_;
    return {};
  }
  if (*c == ',') {
    ++pos_;
    const auto d = skip_space();
    // An empty optional never equals a character, so text ending after the comma falls through to
    // the error below.
    if (d == ']') return fail(error_at_next("trailing comma"));
  }
  return fail(error_at_next("trailing characters"));
}

// On true the key has been read and read_colon must come next; on false the brace is left for
// end_object. A null `key` checks the name without storing it.
JsonResult<bool> JsonReader::next_key(bool& first, std::string* key) {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing an object"));
  if (*c == '}') return false;
  // The character where a key should begin: the current one for the first key, otherwise the one
  // after the comma.
  std::optional<char> k = c;
  if (first) {
    first = false;
  } else if (*c == ',') {
    ++pos_;
    k = skip_space();
  } else {
    return fail(error_at_next("expected `,` or `}`"));
  }
  if (!k) return fail(error_at_next("EOF while parsing a value"));
  if (*k == '"') {
    ++pos_;
    // read_string_body appends, so a string reused between calls would keep the previous key.
    if (key) key->clear();
    if (auto r = read_string_body(key); !r) return fail(std::move(r.error()));
    return true;
  }
  // Reached after a comma, as in {"a":1,}; a closing brace without one has returned false above.
  if (*k == '}') return fail(error_at_next("trailing comma"));
  return fail(error_at_next("key must be a string"));
}

JsonResult<void> JsonReader::read_colon() {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing an object"));
  if (*c != ':') return fail(error_at_next("expected `:`"));
  ++pos_;
  return {};
}

// Expects the brace that next_key left in place; a comma here means the caller stopped while
// entries remained or a comma trailed.
JsonResult<void> JsonReader::end_object() {
  const auto c = skip_space();
  if (!c) return fail(error_at_next("EOF while parsing an object"));
  if (*c == '}') {
    ++pos_;
    return {};
  }
  if (*c == ',') return fail(error_at_next("trailing comma"));
  return fail(error_at_next("trailing characters"));
}

// To be called after the outermost value: only white space may remain, so "1 2" is refused at the
// 2.
JsonResult<void> JsonReader::end_document() {
  if (skip_space()) return fail(error_at_next("trailing characters"));
  return {};
}

}  // namespace lotrevan
