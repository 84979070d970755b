// Reads romanized keys, one a line, and prints `key<TAB>postings<TAB>variants` for each: the
// gram postings its record adds to the dictionary image (the two-character windows of the
// normalized key and of each of its variants) and the number of variants besides the key. The
// record budget of build_lexicon.py weighs records by these. Built by run.sh.
#include <iostream>
#include <string>

#include "core/src/roman_lookup/normalization.h"

namespace {

std::size_t windows(const std::string& key) {
  std::size_t chars = 0;
  for (unsigned char c : key) chars += (c & 0xC0) != 0x80;
  return chars < 2 ? 0 : chars - 1;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto variants = lotrevan::roman_variants(line);
    std::size_t postings = 0;
    for (const auto& v : variants) postings += windows(v);
    std::cout << line << '\t' << postings << '\t' << (variants.empty() ? 0 : variants.size() - 1)
              << '\n';
  }
  return 0;
}
