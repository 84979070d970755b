/*
 * Feeds LineReader known bytes through a real pipe and checks what successive next() calls give: a
 * line, a read error or the end. A helper thread writes three bytes at a time and then closes its
 * end, which the reader sees as end of input. Each result is flattened to a prefixed string, so
 * one comparison covers both its kind and its content.
 */
#include "bridge/src/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace lotrevan {
namespace {

// A reader over a pipe that holds `bytes` and then ends.
struct PipeInput {
  explicit PipeInput(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    // The thread owns copies of the descriptor and the bytes, so the caller's string may go away
    // at once.
    writer = std::thread([fd = fds[1], bytes] {
      // Dribble in small pieces so lines straddle reads.
      for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        EXPECT_EQ(::write(fd, bytes.data() + i, n), static_cast<ssize_t>(n));
      }
      ::close(fd);
    });
  }
  ~PipeInput() {
    // Joining comes before closing the read end, because a write to a pipe without readers fails.
    // A test may stop reading early, so the input has to fit in the pipe's buffer or this join
    // would wait forever.
    writer.join();
    ::close(read_fd);
  }
  int read_fd = -1;
  std::thread writer;
};

std::string describe(const LineReader::Result& r) {
  if (auto* line = std::get_if<LineReader::Line>(&r)) return "line:" + line->text;
  if (auto* error = std::get_if<LineReader::ReadError>(&r)) return "error:" + error->message;
  return "end";
}

TEST(LineReader, LinesKeepTheirEndsAndTheLastNeedsNone) {
  // The three-byte character starts at offset 19, so the write of bytes 18 to 20 carries its first
  // two bytes and the next write its last.
  PipeInput input("a\r\n\nlong line here\n\xE1\x9E\x80tail");
  LineReader reader(input.read_fd);
  EXPECT_EQ(describe(reader.next()), "line:a\r\n");
  EXPECT_EQ(describe(reader.next()), "line:\n");
  EXPECT_EQ(describe(reader.next()), "line:long line here\n");
  EXPECT_EQ(describe(reader.next()), "line:\xE1\x9E\x80tail");
  EXPECT_EQ(describe(reader.next()), "end");
}

TEST(LineReader, InvalidUtf8AndReadErrors) {
  {
    PipeInput input("ok\nbad\xff\nnext\n");
    LineReader reader(input.read_fd);
    EXPECT_EQ(describe(reader.next()), "line:ok\n");
    EXPECT_EQ(describe(reader.next()), "error:stream did not contain valid UTF-8");
  }
  {
    // A sequence cut by the end of input is not UTF-8 either.
    PipeInput input("\xE1\x9E");
    LineReader reader(input.read_fd);
    EXPECT_EQ(describe(reader.next()), "error:stream did not contain valid UTF-8");
  }
  // Opening a directory read-only succeeds on Linux, but read() on it fails with EISDIR, which is
  // 21.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  LineReader reader(dir);
  EXPECT_EQ(describe(reader.next()), "error:Is a directory (os error 21)");
  ::close(dir);
}

}  // namespace
}  // namespace lotrevan
