#pragma once

#include <mutex>
#include <string_view>

namespace lotrevan {

// The process-wide standard-error lock: every line goes out whole under it.
std::mutex& stderr_mutex();

// Writes `line` (which should end with a line feed) to standard error under the lock.
void write_stderr_line(std::string_view line);

}  // namespace lotrevan
