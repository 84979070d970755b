#pragma once

#include <chrono>
#include <string>

namespace lotrevan {

// The protocol's form of a double: the fewest significant digits that read
// back to the same value, as a plain decimal when 1e-5 <= |value| < 1e16 (a
// whole number gets ".0": "1234.0", "0.00012"), otherwise in exponent form with
// a signed exponent ("1e+16", "1.5e-7"). Zero is "0.0" or "-0.0". A value that
// is not finite has no such form and is written "null", as JSON output needs.
std::string format_double(double value);
void append_double(std::string& out, double value);

// A duration in milliseconds with two digits after the decimal point, as
// progress lines print it ("12.35"); not finite values print as "0.00".
std::string format_millis_2(double millis);

// Milliseconds from `start` to `end` as (whole seconds + nanoseconds / 1e9) * 1000,
// 0 when `end` lies before `start`.
double millis_between(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end);

}  // namespace lotrevan
