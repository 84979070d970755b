// Reads Khmer words, one a line, and prints `word<TAB>canonical` for each: the word in its
// standard character order, or nothing after the TAB when the word is not well-formed. Built by
// run.sh from the romanizer's sources; the English-keyed targets pass through it.
#include <iostream>
#include <string>

#include "tools/data/src/romanizer.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto word = lotrevan::canonical_khmer_word(line);
    std::cout << line << '\t' << (word ? *word : std::string()) << '\n';
  }
  return 0;
}
