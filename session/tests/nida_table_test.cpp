/*
 * Checks the keyboard table that turns a key code and a level into Khmer text. The tests follow
 * the data from the embedded CSV, through the parsers for a code point list, a row and a whole
 * text, to the lookup on the shared table. A malformed row must yield nothing rather than a
 * partial key, and a code and level without a row must yield null.
 */
#include "session/src/nida_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

TEST(NidaTable, EmbeddedTextHasItsExactShape) {
  const std::string_view csv = builtin_nida_csv();
  EXPECT_EQ(csv.size(), 4192u);
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(csv.find('\r'), std::string_view::npos);
  EXPECT_TRUE(is_valid_utf8(csv));
  // One header line and 123 rows; the parsed table below also has 123 entries, so no line of the
  // CSV is lost.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 124);
  EXPECT_TRUE(
      csv.starts_with("key,scancode,modifiers,output_codepoints,source\n"
                      "1,02,base,17E1,nida.xml KBDKNI\n"));
  EXPECT_TRUE(csv.ends_with("space,39,altgr,00A0,nida.xml KBDKNI\n"));
}

TEST(NidaTable, ParsedRowsCoverEveryLevel) {
  const auto& table = nida_table_once();
  ASSERT_EQ(table.size(), 123u);
  EXPECT_EQ(&table, &nida_table_once());

  // Indexed by the numeric value of KeyLevel, so the enum must stay within 0 to 2. The three
  // counts, 48, 48 and 27, add up to the 123 rows.
  int per_level[3] = {0, 0, 0};
  int two_char_rows = 0;
  std::set<std::pair<std::uint32_t, KeyLevel>> seen;
  for (const NidaKey& key : table) {
    ++per_level[static_cast<int>(key.level)];
    const std::size_t chars = char_count(key.output);
    EXPECT_TRUE(chars == 1 || chars == 2) << key.output;
    if (chars == 2) ++two_char_rows;
    EXPECT_TRUE(seen.emplace(key.scancode, key.level).second) << key.scancode;
  }
  EXPECT_EQ(per_level[0], 48);
  EXPECT_EQ(per_level[1], 48);
  EXPECT_EQ(per_level[2], 27);
  EXPECT_EQ(two_char_rows, 5);
}

TEST(NidaTable, LooksUpKeysByCodeAndLevel) {
  struct Case {
    std::uint32_t scancode;
    KeyLevel level;
    const char* output;  // null: no row
  };
  // Codes are decimal here but hexadecimal in the CSV: its last line, space,39,altgr,00A0, is code
  // 57 at the AltGr level.
  const Case kCases[] = {
      {2, KeyLevel::Base, "\u17E1"},
      {2, KeyLevel::AltGr, "\u200C"},
      {16, KeyLevel::Base, "\u1786"},
      {16, KeyLevel::AltGr, nullptr},
      {30, KeyLevel::Shift, "\u17B6\u17C6"},
      {36, KeyLevel::Base, "\u17D2"},
      {39, KeyLevel::Shift, "\u17C4\u17C7"},
      {43, KeyLevel::AltGr, "\\"},
      {51, KeyLevel::Base, "\u17BB\u17C6"},
      {57, KeyLevel::Base, "\u200B"},
      {57, KeyLevel::Shift, " "},
      {57, KeyLevel::AltGr, "\u00A0"},
      {1, KeyLevel::Base, nullptr},
      {28, KeyLevel::Base, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scancode);
    const NidaKey* key = lookup_nida_key(c.scancode, c.level);
    if (c.output == nullptr) {
      EXPECT_EQ(key, nullptr);
    } else {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->output, c.output);
    }
  }
}

TEST(NidaTable, RowParserAcceptsAndRejects) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> scancode;  // nothing: the line gives no row
    KeyLevel level = KeyLevel::Base;
    const char* output = "";
  };
  // Codes are hexadecimal without a 0x prefix, with at most one plus sign, and must fit 32 bits:
  // ffffffff passes and 100000000 does not. Level names are matched by exact case. What follows
  // the fourth field is ignored, so the source may be missing or hold commas.
  const Case kCases[] = {
      {"1,02,base,17E1,nida.xml KBDKNI", 0x02, KeyLevel::Base, "\u17E1"},
      {"k,+25,shift,1782", 0x25, KeyLevel::Shift, "\u1782"},
      {"k, 25 ,altgr, \t17B6  17C6 ,src,with,commas", 0x25, KeyLevel::AltGr, "\u17B6\u17C6"},
      {"k,ffffffff,base,41", 0xFFFFFFFF, KeyLevel::Base, "A"},
      {"k,10FFFF,base,10FFFF", 0x10FFFF, KeyLevel::Base, "\U0010FFFF"},
      {"k,2G,base,1780,s", std::nullopt},
      {"k,0x25,base,1780,s", std::nullopt},
      {"k,++25,base,1780,s", std::nullopt},
      {"k,-25,base,1780,s", std::nullopt},
      {"k,,base,1780,s", std::nullopt},
      {"k,100000000,base,1780,s", std::nullopt},
      {"k,25,Base,1780,s", std::nullopt},
      {"k,25,ctrl,1780,s", std::nullopt},
      {"k,25,base,D800,s", std::nullopt},
      {"k,25,base,110000,s", std::nullopt},
      {"k,25,base,,s", std::nullopt},
      {"k,25,base,   ,s", std::nullopt},
      {"k,25,base", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const auto row = next_nida_row(c.line);
    ASSERT_EQ(row.has_value(), c.scancode.has_value());
    if (!row) continue;
    EXPECT_EQ(row->scancode, *c.scancode);
    EXPECT_EQ(row->level, c.level);
    EXPECT_EQ(row->output, c.output);
  }
}

TEST(NidaTable, CodepointsToString) {
  // An empty list is a valid empty string here, while the row parser turns down a row whose output
  // is empty.
  EXPECT_EQ(codepoints_to_string(""), "");
  EXPECT_EQ(codepoints_to_string(" \t "), "");
  EXPECT_EQ(codepoints_to_string("41 42"), "AB");
  EXPECT_EQ(codepoints_to_string("\u00A041\u300042\u2029"), "AB");
  EXPECT_EQ(codepoints_to_string("+17b6"), "\u17B6");
  EXPECT_EQ(codepoints_to_string("41 4G"), std::nullopt);
  EXPECT_EQ(codepoints_to_string("DFFF"), std::nullopt);
  EXPECT_EQ(codepoints_to_string("41\xff"), std::nullopt);
}

TEST(NidaTable, ParserSkipsHeaderByPositionAndHandlesLineEnds) {
  // The first line is skipped even when it would be a row.
  const auto rows = parse_nida_table(
      "1,02,base,17E1,s\r\n"
      "2,03,base,17E2,s\r\n"
      "bad,zz,base,17E3,s\n"
      "\n"
      "4,05,shift,17DB,s");
  // Of five lines, the first goes as the header, zz is not a hexadecimal code and the blank line
  // gives nothing, which leaves codes 3 and 5.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scancode, 3u);
  EXPECT_EQ(rows[0].output, "\u17E2");
  EXPECT_EQ(rows[1].scancode, 5u);
  EXPECT_EQ(rows[1].level, KeyLevel::Shift);
  EXPECT_TRUE(parse_nida_table("").empty());
}

}  // namespace
}  // namespace lotrevan
