// Feeds arbitrary text to the letter relation parser. Every row it keeps must hold
// a non-empty UTF-8 text and at least one letter, and each letter must offer the
// texts of exactly the rows that hold it, in table order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/utf8.h"
#include "session/src/letter_relations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = lotrevan::parse_relation_table(text);
  std::vector<char32_t> letters;
  for (const auto& row : rows) {
    if (row.text.empty() || !lotrevan::is_valid_utf8(row.text) || row.letters.empty()) {
      std::abort();
    }
    for (char32_t letter : row.letters) {
      if (letter > 0x10FFFF || (letter >= 0xD800 && letter <= 0xDFFF)) std::abort();
      letters.push_back(letter);
    }
  }
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  // Each letter offers the text of every row that holds it, in table order, each row once.
  for (char32_t letter : letters) {
    std::vector<std::string> expected;
    for (const auto& row : rows) {
      if (std::find(row.letters.begin(), row.letters.end(), letter) != row.letters.end()) {
        expected.push_back(row.text);
      }
    }
    if (lotrevan::related_texts(letter, rows) != expected) std::abort();
  }
  return 0;
}
