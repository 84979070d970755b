/*
 * Formats doubles for the protocol and durations for progress lines. append_double takes the
 * digits and exponent from std::to_chars and lays them out again itself, because the library's own
 * choice between plain and exponent form follows other limits.
 */
#include "common/src/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace lotrevan {

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is handled apart, as its scientific form "0e+00" would otherwise come out without the
  // sign rule being visible; signbit is needed because -0.0 == 0.0.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // A double needs at most 17 digits to read back exactly, so 20 is enough.
  char digits[20];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exponent = 0;
  // std::from_chars does not accept a leading plus, so it is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);

  if (exponent >= -5 && exponent < 16) {
    // 0.00012 has digits "12" and exponent -4: "0.", three zeros, then "12".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    } else if (n <= exponent + 1) {
      // 1500 has digits "15" and exponent 3, so two zeros are added, then ".0".
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      // 12.5 has digits "125" and exponent 1: two digits go before the point.
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // Writing the exponent again drops the library's padding: "1e-07" becomes "1e-7".
  char ebuf[8];
  const auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, std::abs(exponent));
  out.append(ebuf, eres.ptr);
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string format_millis_2(double millis) {
  if (!std::isfinite(millis)) return "0.00";
  char buf[400];  // the widest fixed form of a double with two decimals fits
  const auto res = std::to_chars(buf, buf + sizeof buf, millis, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

double millis_between(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end) {
  if (end <= start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // Both parts are exact as doubles; 1.5 s gives (1 + 0.5) * 1000 = 1500.
  const double seconds = static_cast<double>(ns / 1'000'000'000);
  const double nanos = static_cast<double>(ns % 1'000'000'000);
  return (seconds + nanos / 1'000'000'000.0) * 1000.0;
}

}  // namespace lotrevan
