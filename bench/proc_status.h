// Reading this process's memory figures for the benchmarks that report them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace lotrevan::bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM", "RssAnon", "RssFile"); -1 when absent.
inline long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

}  // namespace lotrevan::bench
