/*
 * Formats start-up progress lines and elapsed times, and repairs text that may not be UTF-8. Each
 * line is put together in full before a single write call.
 */
#include "bridge/src/progress.h"

#include "common/src/float_format.h"
#include "common/src/stderr_lock.h"
#include "common/src/utf8.h"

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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decode_utf8_at(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
      continue;
    }
    // Skip the longest prefix of a well-formed sequence, at least one byte.
    const auto b0 = static_cast<unsigned char>(bytes[start]);
    // `lo` and `hi` bound the next byte. Only the second byte can have a narrower range: after E0
    // or F0 it shuts out overlong forms, after ED surrogates, after F4 values above U+10FFFF.
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    // E1 9E 41 gives one U+FFFD and then "A"; E0 80 gives two, since 80 is below A0 and is left
    // for the next round.
    pos = start + 1;
    for (std::size_t k = 0; k < need && pos < bytes.size(); ++k) {
      const auto b = static_cast<unsigned char>(bytes[pos]);
      if (b < lo || b > hi) break;
      ++pos;
      lo = 0x80;
      hi = 0xBF;
    }
    append_utf8(out, U'\uFFFD');
  }
  return out;
}

double millis_since(MonoTime mark) { return millis_between(mark, mono_now()); }

}  // namespace lotrevan
