// Reads Khmer words, one a line, and prints `word<TAB>canonical<TAB>look-alike key` for each: the
// word in its standard character order, or nothing after the first TAB when the word is not
// well-formed, then the key that spellings drawn alike share (fold_lookalike_khmer). Built by
// run.sh from the romanizer's sources; the targets of the lexicon pass through it.
#include <iostream>
#include <string>

#include "tools/data/romanizer/romanizer.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto word = lotrevan::canonical_khmer_word(line);
    std::cout << line << '\t' << (word ? *word : std::string()) << '\t'
              << lotrevan::fold_lookalike_khmer(line) << '\n';
  }
  return 0;
}
