/*
 * Checks the table that links Khmer texts to Latin letters, from the embedded CSV through
 * parse_relation_table to the lookup by letter in related_texts. relation_table_once must hand out
 * one shared parsed table, while the parser tests pass their own small texts. The parser drops the
 * first line, skips lines that give no text or no letter, and adds a subscript row after a
 * consonant that has none of its own.
 */
#include "session/src/letter_relations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

using Letters = std::vector<char32_t>;

// Returns the first row whose text matches exactly, or null. The pointer refers into the table and
// is good as long as the table is.
const LetterRelation* find_row(const std::vector<LetterRelation>& table, std::string_view text) {
  for (const auto& row : table) {
    if (row.text == text) return &row;
  }
  return nullptr;
}

TEST(LetterRelations, EmbeddedTextHasItsExactShape) {
  const std::string_view csv = builtin_letter_relations_csv();
  EXPECT_EQ(csv.size(), 1439u);
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(csv.find('\r'), std::string_view::npos);
  EXPECT_TRUE(is_valid_utf8(csv));
  // One header line and 117 data lines. With 144 rows in the parsed table, at least 27 rows are
  // added subscripts.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 118);
  EXPECT_TRUE(csv.starts_with("text,relation\n\u1780,[k]\n"));
  EXPECT_NE(csv.find("\n \u17BB\u17C6,[o,u,m,n,g]\n"), std::string_view::npos);
  EXPECT_NE(csv.find("\n\u17D5,[a,\"]\n"), std::string_view::npos);
  EXPECT_TRUE(csv.ends_with("\n\u17D6,[a]\n"));
}

TEST(LetterRelations, TableHasCsvRowsAndAddedSubscripts) {
  const auto& table = relation_table_once();
  ASSERT_EQ(table.size(), 144u);
  EXPECT_EQ(&table, &relation_table_once());

  EXPECT_EQ(table[0].text, "\u1780");
  EXPECT_EQ(table[0].letters, Letters{U'k'});
  // The subscript row is U+17D2 followed by the consonant, stands directly after it and takes over
  // its letters.
  EXPECT_EQ(table[1].text, "\u17D2\u1780");
  EXPECT_EQ(table[1].letters, Letters{U'k'});
  EXPECT_EQ(table[2].text, "\u1781");
  EXPECT_EQ(table[2].letters, (Letters{U'k', U'h'}));

  // Two-letter items count by their first letter.
  EXPECT_EQ(find_row(table, "\u17B6")->letters, (Letters{U'a', U'o', U'e'}));
  // The leading space of the line is trimmed away.
  ASSERT_NE(find_row(table, "\u17BB\u17C6"), nullptr);
  EXPECT_EQ(find_row(table, " \u17BB\u17C6"), nullptr);

  // A consonant whose subscript line comes later in the CSV gets no added row.
  const auto it = std::find_if(table.begin(), table.end(),
                               [](const auto& row) { return row.text == "\u1783"; });
  ASSERT_NE(it + 1, table.end());
  EXPECT_EQ((it + 1)->text, "\u17D2\u1783");
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const auto& row) { return row.text == "\u17D2\u1783"; }),
            1);
  // Repeated texts stay separate rows.
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const auto& row) { return row.text == "\u179A"; }),
            2);
}

TEST(LetterRelations, LooksUpTextsByLetter) {
  const auto k = related_texts(U'k');
  ASSERT_EQ(k.size(), 15u);
  EXPECT_EQ(
      std::vector<std::string>(k.begin(), k.begin() + 5),
      (std::vector<std::string>{"\u1780", "\u17D2\u1780", "\u1781", "\u17D2\u1781", "\u1782"}));

  const auto a = related_texts(U'a');
  ASSERT_EQ(a.size(), 30u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 4),
            (std::vector<std::string>{"\u17A2", "\u17D2\u17A2", "\u17A2\u17CA", "\u17B6"}));

  for (char32_t letter : {U'q', U'w', U'x', U'z', U'f'}) {
    EXPECT_TRUE(related_texts(letter).empty()) << static_cast<char>(letter);
  }
}

TEST(LetterRelations, ParserAcceptsAndRejectsLines) {
  struct Case {
    const char* line;
    const char* text;  // null: the line is skipped
    Letters letters = {};
  };
  // In the second case the line is trimmed at both ends but the space before the comma stays in
  // the text; the brackets go, the blank item is dropped, and ea and or count as e and o. Skipped
  // lines have no text, no usable letter or bytes that are not UTF-8.
  const Case kCases[] = {
      {"\u17C1,[k,h]", "\u17C1", {U'k', U'h'}},
      {"  \u17B6 , [[ea, ,or]] ", "\u17B6 ", {U'e', U'o'}},
      {"\u17B6,k", "\u17B6", {U'k'}},
      {"\u17B6,[k,k]", "\u17B6", {U'k', U'k'}},
      {"\u17B6,[\u00E9t]", "\u17B6", {U'\u00E9'}},
      {"\u17B6,[]", nullptr},
      {"\u17B6,[  ,\u3000]", nullptr},
      {"\u17B6,", nullptr},
      {"\u17B6", nullptr},
      {",[k]", nullptr},
      {"   ", nullptr},
      {"\u17B6,[\xff]", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const auto table = parse_relation_table(std::string("text,relation\n") + c.line + "\n");
    if (c.text == nullptr) {
      EXPECT_TRUE(table.empty());
      continue;
    }
    // One row, with no added subscript, because the accepted texts are vowel signs and not
    // consonants.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].text, c.text);
    EXPECT_EQ(table[0].letters, c.letters);
  }
}

TEST(LetterRelations, ParserAddsSubscriptsOnlyWhereMissing) {
  const auto table = parse_relation_table(
      "\u1780,[x]\r\n"  // header by position, even though it looks like a row
      "\u1780,[k]\r\n"
      "\u1783,[g]\n"
      "\u17D2\u1783,[g]\n"
      "\u17A3,[a]\n"  // past the consonant range
      "\u1780 ,[n]");
  std::vector<std::string> texts;
  for (const auto& row : table) texts.push_back(row.text);
  // Six rows from five data lines: U+1780 gains a subscript, U+1783 brings its own, U+17A3 is out
  // of range, and U+1780 with a trailing space is a different text.
  EXPECT_EQ(texts, (std::vector<std::string>{"\u1780", "\u17D2\u1780", "\u1783", "\u17D2\u1783",
                                             "\u17A3", "\u1780 "}));
  EXPECT_EQ(table[1].letters, Letters{U'k'});
  // A row matches once however often its letter occurs.
  const std::vector<LetterRelation> dup = {{"\u1780", {U'k', U'k'}}};
  EXPECT_EQ(related_texts(U'k', dup).size(), 1u);
}

}  // namespace
}  // namespace lotrevan
