#pragma once

#include <string>
#include <variant>

namespace lotrevan {

// Reads standard input (or any descriptor) one line at a time with read(2).
class LineReader {
 public:
  // A line with its line feed, when it had one (the last line may lack it).
  struct Line {
    std::string text;
  };
  // A read that returned no bytes with nothing pending.
  struct EndOfInput {};
  // A read error, or a line that is not UTF-8; `message` is the error's text.
  struct ReadError {
    std::string message;
  };
  using Result = std::variant<Line, EndOfInput, ReadError>;

  explicit LineReader(int fd = 0) : fd_(fd) {}

  Result next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  bool at_end_ = false;
};

inline constexpr const char* kInvalidUtf8StreamText = "stream did not contain valid UTF-8";

}  // namespace lotrevan
