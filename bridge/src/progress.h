#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lotrevan {

using MonoTime = std::chrono::steady_clock::time_point;

inline MonoTime mono_now() { return std::chrono::steady_clock::now(); }

// Writes "[ibus-startup] " + text and a line feed to standard error as one whole line.
void write_progress_line(std::string_view text);

// Writes "[ibus-startup] " + phase + ".end elapsed_ms=" + the milliseconds since `mark`,
// two decimals.
void write_phase_end_line(std::string_view phase, MonoTime mark);

// The text with each maximal invalid UTF-8 subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Milliseconds since `mark` (0 when the clock reads earlier).
double millis_since(MonoTime mark);

}  // namespace lotrevan
