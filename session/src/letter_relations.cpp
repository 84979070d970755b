/*
 * Builds the letter-pick table from CSV bytes embedded in the program, and finds the texts that go
 * with a letter. The first call of relation_table_once parses the bytes; later calls share that
 * one table, which is not changed again. Parsing takes two passes: it collects the good rows, then
 * copies them and adds subscript rows, since a row further down may already supply one.
 */
#include "session/src/letter_relations.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "session/src/text_lines.h"

// The table is read in place from the program image.
__asm__(
    ".section .rodata.lotrevan_letter_relations_csv,\"a\",@progbits\n"
    ".global lotrevan_letter_relations_csv_begin\n"
    "lotrevan_letter_relations_csv_begin:\n"
    ".incbin \"" LOTREVAN_SOURCE_DIR
    "/data/tables/letter_relations.csv\"\n"
    ".global lotrevan_letter_relations_csv_end\n"
    "lotrevan_letter_relations_csv_end:\n"
    ".byte 0\n"
    ".previous\n");
// Declared as arrays so that the name itself is the address of the label; a pointer would be
// loaded from the CSV bytes.
extern "C" const char lotrevan_letter_relations_csv_begin[];
extern "C" const char lotrevan_letter_relations_csv_end[];

namespace lotrevan {

namespace {

constexpr char32_t kCoeng = 0x17D2;

std::optional<LetterRelation> parse_row(std::string_view line) {
  // The whole line must be text: the letters are characters, not bytes.
  if (!is_valid_utf8(line)) return std::nullopt;
  line = trim_white_space(line);
  if (line.empty()) return std::nullopt;
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos || comma == 0) return std::nullopt;

  std::string_view relation = trim_white_space(line.substr(comma + 1));
  while (!relation.empty() && relation.front() == '[') relation.remove_prefix(1);
  while (!relation.empty() && relation.back() == ']') relation.remove_suffix(1);

  // For "ក,[k, g]" the text is ក and the letters are k and g.
  LetterRelation row{std::string(line.substr(0, comma)), {}};
  for (;;) {
    const std::size_t next = relation.find(',');
    const std::string_view item = trim_white_space(relation.substr(0, next));
    if (!item.empty()) {
      // Items of two letters (ea, or, ...) count by their first.
      std::size_t pos = 0;
      // The decoded value needs no check: the item is not empty, and the line is valid UTF-8 that
      // was cut only at whole characters.
      row.letters.push_back(*decode_utf8_at(item, pos));
    }
    if (next == std::string_view::npos) break;
    relation.remove_prefix(next + 1);
  }
  if (row.letters.empty()) return std::nullopt;
  return row;
}

// The consonant c when `text` is exactly one consonant (U+1780 to U+17A2).
std::optional<char32_t> single_consonant(std::string_view text) {
  std::size_t pos = 0;
  const auto c = decode_utf8_at(text, pos);
  if (!c || pos != text.size() || *c < 0x1780 || *c > 0x17A2) return std::nullopt;
  return c;
}

}  // namespace

std::string_view builtin_letter_relations_csv() {
  // The end label stands before the added zero byte, so the size covers the file's bytes only.
  return {lotrevan_letter_relations_csv_begin,
          static_cast<std::size_t>(lotrevan_letter_relations_csv_end -
                                   lotrevan_letter_relations_csv_begin)};
}

std::vector<LetterRelation> parse_relation_table(std::string_view text) {
  std::vector<LetterRelation> rows;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (auto row = parse_row(line)) rows.push_back(std::move(*row));
  });

  std::unordered_set<std::string_view> texts;
  // The set holds views into rows, so rows must stay unchanged while it is in use; entries are
  // copied below, as moving one could leave a view dangling.
  for (const LetterRelation& row : rows) texts.insert(row.text);

  std::vector<LetterRelation> table;
  table.reserve(rows.size() * 2);
  for (const LetterRelation& row : rows) {
    table.push_back(row);
    const auto c = single_consonant(row.text);
    if (!c) continue;
    std::string subscript;
    append_utf8(subscript, kCoeng);
    append_utf8(subscript, *c);
    // U+1780 gives the pair U+17D2 U+1780, placed right after its consonant with the same letters.
    if (!texts.contains(subscript)) table.push_back({std::move(subscript), row.letters});
  }
  return table;
}

const std::vector<LetterRelation>& relation_table_once() {
  // Never freed: other threads may still hold references at exit.
  static const std::vector<LetterRelation>* const table =
      new std::vector<LetterRelation>(parse_relation_table(builtin_letter_relations_csv()));
  return *table;
}

std::vector<std::string> related_texts(char32_t letter, std::span<const LetterRelation> table) {
  std::vector<std::string> out;
  for (const LetterRelation& row : table) {
    if (std::find(row.letters.begin(), row.letters.end(), letter) != row.letters.end()) {
      out.push_back(row.text);
    }
  }
  return out;
}

}  // namespace lotrevan
