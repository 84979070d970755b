#pragma once

#include <cstddef>
#include <string_view>

namespace lotrevan {

// Calls `fn` with every line of `text`: lines end at a line feed, a carriage
// return just before it goes with it, the last line needs no line feed, and a
// final line feed makes no empty last line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      fn(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    pos = nl + 1;
  }
}

}  // namespace lotrevan
