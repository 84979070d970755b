// Reads Khmer words, one a line, and prints `word<TAB>key...[<TAB><TAB>chat key...]` for each
// well-formed one, the word in its canonical character order: the keys of romanize_khmer, then,
// after an empty field, those of romanize_khmer_chat. Built by run.sh from the romanizer's sources.
// --series prints the series of each consonant; --slots the spelling places of each word;
// --chat each word's chat keys as `kind=key`.
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/data/romanizer/romanizer.h"

int main(int argc, char** argv) {
  const bool slots = argc > 1 && std::string(argv[1]) == "--slots";
  const bool chat = argc > 1 && std::string(argv[1]) == "--chat";
  if (argc > 1 && std::string(argv[1]) == "--series") {
    for (char32_t c = 0x1780; c <= 0x17A2; ++c) {
      std::printf("%04X\t%d\n", static_cast<unsigned>(c), lotrevan::consonant_series(c));
    }
    return 0;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  long dropped = 0;
  while (std::getline(std::cin, line)) {
    const auto word = lotrevan::canonical_khmer_word(line);
    const auto keys = word ? lotrevan::romanize_khmer(*word) : std::vector<std::string>{};
    if (slots && word) {
      std::cout << *word << '\t' << lotrevan::romanizer_slots(*word) << '\n';
      continue;
    }
    if (keys.empty()) {
      ++dropped;
      continue;
    }
    std::cout << *word;
    if (!chat) {
      for (const auto& key : keys) std::cout << '\t' << key;
    }
    const auto further = lotrevan::romanize_khmer_chat(*word);
    if (!chat && !further.empty()) std::cout << '\t';
    for (const auto& key : further) {
      std::cout << '\t';
      if (chat) std::cout << key.kind << '=';
      std::cout << key.key;
    }
    std::cout << '\n';
  }
  std::cerr << "romanize: dropped " << dropped << " malformed words\n";
  return 0;
}
