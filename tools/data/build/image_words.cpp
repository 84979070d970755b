/*
 * Cuts keys into overlapping two-character windows and targets into words, returning views that
 * borrow the caller's text.
 */
#include "tools/data/build/image_words.h"

#include "common/src/text.h"
#include "common/src/utf8.h"

namespace lotrevan {

std::vector<std::string_view> key_windows(std::string_view key) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the other bytes start characters. "abc"
    // gives starts 0, 1, 2 and the end 3, hence "ab" and "bc".
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  std::vector<std::string_view> windows;
  if (starts.size() < 2) return windows;
  starts.push_back(key.size());
  windows.reserve(starts.size() - 2);
  for (std::size_t i = 0; i + 2 < starts.size(); ++i) {
    windows.push_back(key.substr(starts[i], starts[i + 2] - starts[i]));
  }
  return windows;
}

std::vector<std::string_view> target_words(std::string_view target) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < target.size()) {
    const std::size_t start = pos;
    auto c = decode_utf8_at(target, pos);
    if (!c) {
      // An undecodable byte is stepped over singly and stays in the current word.
      pos = start + 1;
      continue;
    }
    if (is_white_space(*c)) {
      if (start > word_start) words.push_back(target.substr(word_start, start - word_start));
      word_start = pos;
    }
  }
  if (target.size() > word_start) words.push_back(target.substr(word_start));
  return words;
}

}  // namespace lotrevan
