#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace lotrevan {

// The operating system's description of `err` followed by " (os error N)".
std::string os_error_text(int err);

// The error of every reader of built-in data.
struct LexiconDataError {
  enum class Kind { Io, Parse };
  Kind kind = Kind::Parse;
  std::string message;

  static LexiconDataError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static LexiconDataError io(std::string text) { return {Kind::Io, std::move(text)}; }

  // Display form: the message alone (the operating system's text for Io).
  const std::string& display() const { return message; }
  // Debug form: the variant name and its payload in parentheses, Parse quoted.
  std::string debug() const;

  friend bool operator==(const LexiconDataError&, const LexiconDataError&) = default;
};

template <typename T>
using DataResult = std::expected<T, LexiconDataError>;

inline std::unexpected<LexiconDataError> parse_error(std::string text) {
  return std::unexpected(LexiconDataError::parse(std::move(text)));
}

// Stops the program: the reading operation's text, ": ", the error's debug form.
[[noreturn]] void fatal_data_error(std::string_view what, const LexiconDataError& error);

// The value of a required read, or a fatal stop with `what`.
template <typename T>
T require(std::expected<T, LexiconDataError> result, std::string_view what) {
  if (!result) fatal_data_error(what, result.error());
  return std::move(*result);
}

}  // namespace lotrevan
