/*
 * Turns a descriptor's byte stream into lines, with unread bytes kept in a buffer between calls. A
 * buffered line is served before anything more is read, and UTF-8 is checked on whole lines only,
 * so a character cut by a read boundary does no harm.
 */
#include "bridge/src/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/src/error.h"
#include "common/src/utf8.h"

namespace lotrevan {

LineReader::Result LineReader::next() {
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t scanned = start_;
  while (true) {
    const auto lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos || (at_end_ && start_ < buffer_.size())) {
      const std::size_t end = lf != std::string::npos ? lf + 1 : buffer_.size();
      std::string text = buffer_.substr(start_, end - start_);
      // Consumed before the check, so after a line that is not UTF-8 the next call goes on with
      // the line behind it.
      start_ = end;
      if (!is_valid_utf8(text)) return ReadError{kInvalidUtf8StreamText};
      return Line{std::move(text)};
    }
    if (at_end_) return EndOfInput{};
    // Bytes already searched hold no line feed; a long line is not scanned again after each read.
    scanned = buffer_.size();
    // Drop what was consumed before growing the buffer.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned -= start_;
      start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int err = errno;
      buffer_.resize(old);
      return ReadError{os_error_text(err)};
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) at_end_ = true;
  }
}

}  // namespace lotrevan
