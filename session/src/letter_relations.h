#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

// One row of the letter-pick table: a Khmer text and the letters that offer it.
struct LetterRelation {
  std::string text;               // one to four code points, never empty
  std::vector<char32_t> letters;  // in the order written, duplicates kept, never empty
};

// The built-in relation table as embedded (CSV, header line first).
std::string_view builtin_letter_relations_csv();

// The built-in table with its added subscript rows, parsed on the first call
// (thread-safe) and kept for the rest of the process.
const std::vector<LetterRelation>& relation_table_once();

// The rows of the CSV after its first (header) line, bad lines skipped, each
// single consonant followed by its subscript form unless the CSV has that already.
std::vector<LetterRelation> parse_relation_table(std::string_view text);

// The text of every row whose letters hold `letter`, in table order, each row once.
std::vector<std::string> related_texts(
    char32_t letter, std::span<const LetterRelation> table = relation_table_once());

}  // namespace lotrevan
