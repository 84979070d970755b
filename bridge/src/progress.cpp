#include "bridge/src/progress.h"

#include "common/src/float_format.h"
#include "common/src/stderr_lock.h"

namespace lotrevan {

void write_progress_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 17);
  line += "[ibus-startup] ";
  line += text;
  line += '\n';
  write_stderr_line(line);
}

void write_phase_end_line(std::string_view phase, MonoTime mark) {
  const double ms = millis_since(mark);
  std::string text(phase);
  text += ".end elapsed_ms=";
  text += format_millis_2(ms);
  write_progress_line(text);
}

double millis_since(MonoTime mark) { return millis_between(mark, mono_now()); }

}  // namespace lotrevan
