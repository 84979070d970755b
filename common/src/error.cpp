/*
 * Turns operating system and built-in data errors into text, and ends the program on a data error
 * that cannot be handled.
 */
#include "common/src/error.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/src/debug_form.h"
#include "common/src/stderr_lock.h"

namespace lotrevan {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::string LexiconDataError::debug() const {
  if (kind == Kind::Io) return "Io(" + message + ")";
  return "Parse(" + debug_text(message) + ")";
}

void fatal_data_error(std::string_view what, const LexiconDataError& error) {
  std::string line(what);
  line += ": ";
  line += error.debug();
  line += '\n';
  // The line is built whole and written before abort, which flushes no buffers for certain.
  write_stderr_line(line);
  std::abort();
}

}  // namespace lotrevan
