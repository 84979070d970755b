/*
 * Writes and flushes a line while holding one process-wide mutex, which is built on first use.
 */
#include "common/src/stderr_lock.h"

#include <cstdio>

namespace lotrevan {

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_stderr_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(stderr_mutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lotrevan
