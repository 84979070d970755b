/*
 * Checks the readers of the two compiled binary formats, the lexicon (RLX1 and RLX2) and the
 * next-word statistics, against blobs from the matching writers. Malformed input is either put
 * together by hand or made by damaging a good blob, and the exact error message is compared, which
 * also fixes the order in which the readers test things. The field readers that take a cursor are
 * tested on their own. The last test parses the built-in data and is skipped when none was
 * generated.
 */
#include "core/src/roman_lookup/compiled_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/roman_lookup/builtin_data.h"
#include "tools/data/build/compiled_writer.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Blob = std::vector<std::byte>;

// Overwrites four bytes in place, lowest byte first: 3 becomes 03 00 00 00. The blob must already
// reach offset + 4, because indexing a vector does not grow it.
void set_u32(Blob& blob, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Adds no terminator, so a caller that wants a NUL must have it inside the view.
void append_text(Blob& blob, std::string_view text) {
  for (char c : text) blob.push_back(static_cast<std::byte>(c));
}

// Expects a magic of four bytes. The resize to 8 makes room for the count at offset 4, which
// set_u32 then fills; the records start at offset 8.
Blob rlx_header(std::string_view magic, std::uint32_t count) {
  Blob blob;
  append_text(blob, magic);
  blob.resize(8);
  set_u32(blob, 4, count);
  return blob;
}

// A success gives a placeholder text instead of reading an error that is not there, so a blob
// accepted by mistake shows up as an ordinary mismatch of strings.
std::string error_of(const auto& result) {
  return result.has_value() ? std::string("(no error)") : result.error().message;
}

TEST(ParseCompiledLexicon, ReadsBothFormats) {
  const std::vector<LexiconRecord> records = {
      {"a", "x", 7, "km"}, {"Kar", "\u1780\u17B6\u179A", 167444, "km"}, {"", "", 0, ""}};
  // The entries view the blob they were read from.
  const Blob rlx2_blob = write_compiled_lexicon(records);
  auto rlx2 = parse_compiled_lexicon(rlx2_blob);
  ASSERT_TRUE(rlx2.has_value()) << rlx2.error().message;
  EXPECT_THAT(*rlx2, ElementsAre(CompiledLexiconEntry{"a", "x", "km", 7},
                                 CompiledLexiconEntry{"Kar", "\u1780\u17B6\u179A", "km", 167444},
                                 CompiledLexiconEntry{"", "", "", 0}));

  // RLX1 carries neither frequency nor tag: the 9 and "n" given here are lost, and the reader
  // fills in 1 and "km" for each entry.
  const Blob rlx1_blob =
      write_compiled_lexicon({{"a", "x", 9, "n"}, {"b", "y", 9, "n"}}, CompiledFormat::Rlx1);
  auto rlx1 = parse_compiled_lexicon(rlx1_blob);
  ASSERT_TRUE(rlx1.has_value()) << rlx1.error().message;
  EXPECT_THAT(*rlx1, ElementsAre(CompiledLexiconEntry{"a", "x", "km", 1},
                                 CompiledLexiconEntry{"b", "y", "km", 1}));

  // The blob is a temporary and is gone after this statement. That does no harm here because there
  // are no entries to view it; a test that reads entry texts must keep its blob in a variable.
  auto empty = parse_compiled_lexicon(write_compiled_lexicon({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, IsEmpty());
}

TEST(ParseCompiledLexicon, CountIsComparedAfterTheWholeBlob) {
  Blob blob = write_compiled_lexicon({{"a", "x"}, {"b", "y"}}, CompiledFormat::Rlx1);
  // The count says 3 while two complete records follow.
  set_u32(blob, 4, 3);
  EXPECT_EQ(error_of(parse_compiled_lexicon(blob)), "compiled lexicon entry count mismatch");
  // A later payload fault wins over a wrong count: the records are read first.
  append_text(blob, "c");
  // The blob now has both faults, the count of 3 and a last key without its NUL, and the payload
  // error is the one reported.
  EXPECT_EQ(error_of(parse_compiled_lexicon(blob)), "invalid compiled lexicon payload");
  // A huge stored count must not drive the reservation.
  Blob huge = write_compiled_lexicon({{"a", "x"}});
  set_u32(huge, 4, 0xFFFFFFFF);
  EXPECT_EQ(error_of(parse_compiled_lexicon(huge)), "compiled lexicon entry count mismatch");
}

TEST(ParseCompiledLexicon, RejectsMalformedBlobs) {
  struct Case {
    const char* name;
    Blob blob;
    std::string expected;
  };
  // The header promises one record, so the body alone decides the result.
  auto rlx1 = [](std::string_view body) {
    Blob b = rlx_header("RLX1", 1);
    append_text(b, body);
    return b;
  };
  auto rlx2 = [](std::string_view body) {
    Blob b = rlx_header("RLX2", 1);
    append_text(b, body);
    return b;
  };
  using namespace std::string_literals;
  // Seven bytes hold the whole magic but only three of the four bytes of the count.
  Blob short_header = rlx_header("RLX1", 0);
  short_header.resize(7);
  // The s suffix keeps the NULs inside the literals; a plain literal would end at the first one
  // when turned into a view. Each field is checked as UTF-8 by itself: C3 and A9 would form one
  // character together, but the NUL between them makes the key invalid. A frequency of three bytes
  // is reported as truncated, while a whole one with no tag after it is an invalid payload.
  const std::vector<Case> cases = {
      {"other magic", rlx_header("RLX3", 0), "invalid compiled lexicon header"},
      {"too short for magic", Blob(3, std::byte{'R'}), "invalid compiled lexicon header"},
      {"no room for the count", short_header, "invalid compiled lexicon header"},
      {"key without NUL", rlx1("abc"), "invalid compiled lexicon payload"},
      {"key NUL is the last byte", rlx1("abc\0"s), "invalid compiled lexicon payload"},
      {"target without NUL", rlx1("abc\0xy"s), "invalid compiled lexicon payload"},
      {"invalid key", rlx1("\xFF\0x\0"s), "compiled lexicon contains invalid UTF-8"},
      {"invalid target", rlx1("a\0\xC3\0"s), "compiled lexicon contains invalid UTF-8"},
      {"key cut inside a character", rlx1("\xC3\0\xA9\0"s),
       "compiled lexicon contains invalid UTF-8"},
      // Both NULs are looked for before any text is checked.
      {"invalid key, target unterminated", rlx1("\xFF\0x"s), "invalid compiled lexicon payload"},
      {"frequency cut short", rlx2("a\0x\0\1\0\0"s), "compiled khPOS stats payload is truncated"},
      {"frequency ends the blob", rlx2("a\0x\0\1\0\0\0"s), "invalid compiled lexicon payload"},
      {"tag without NUL", rlx2("a\0x\0\1\0\0\0km"s), "invalid compiled lexicon payload"},
      {"invalid tag", rlx2("a\0x\0\1\0\0\0\xFF\0"s), "compiled lexicon contains invalid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(parse_compiled_lexicon(c.blob)), c.expected) << c.name;
  }
  // Two NULs in a row start a record with an empty key.
  const Blob empty_key_blob = rlx1("\0\0"s);
  // The first NUL ends the key and the second the target, which makes exactly the one record the
  // header counts.
  auto empty_key = parse_compiled_lexicon(empty_key_blob);
  ASSERT_TRUE(empty_key.has_value());
  EXPECT_THAT(*empty_key, ElementsAre(CompiledLexiconEntry{"", "", "km", 1}));
}

TEST(NwsFieldReaders, MoveTheCursorOnlyOnSuccess) {
  using namespace std::string_literals;
  // Six bytes: the empty string ends at 0, "ab" occupies 1 to 2 with its NUL at 3, and "cd" from 4
  // has no terminator. The cursor therefore goes 0, 1, 4 and then stays at 4.
  const std::string text = "\0ab\0cd"s;
  const ByteView bytes = as_bytes(text);
  std::size_t cursor = 0;
  EXPECT_EQ(read_nws_string(bytes, cursor), "");
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(read_nws_string(bytes, cursor), "ab");
  EXPECT_EQ(cursor, 4u);
  EXPECT_EQ(error_of(read_nws_string(bytes, cursor)),
            "compiled khPOS stats string is missing NUL terminator");
  EXPECT_EQ(cursor, 4u);
  // A cursor at the very end is an error as well, not an empty string.
  cursor = bytes.size();
  EXPECT_EQ(error_of(read_nws_string(bytes, cursor)),
            "compiled khPOS stats string is missing NUL terminator");

  // The terminator is found here and the text fails only afterwards, yet the cursor must still not
  // move.
  const std::string bad = "a\xFF\0"s;
  cursor = 0;
  EXPECT_EQ(error_of(read_nws_string(as_bytes(bad), cursor)),
            "compiled khPOS stats contains invalid UTF-8");
  EXPECT_EQ(cursor, 0u);

  const std::string numbers = "\x01\x02\x03\x04\x05\x06\x07"s;
  // Exactly four bytes are left, 04 05 06 07, and the lowest comes first. A read that ends at the
  // last byte is accepted; from 4, with three bytes left, it is not.
  cursor = 3;
  EXPECT_EQ(read_nws_u32(as_bytes(numbers), cursor), 0x07060504u);
  EXPECT_EQ(cursor, 7u);
  cursor = 4;
  EXPECT_EQ(error_of(read_nws_u32(as_bytes(numbers), cursor)),
            "compiled khPOS stats payload is truncated");
  EXPECT_EQ(cursor, 4u);
  // A cursor far past the end must fail too. Computing size minus cursor in unsigned numbers would
  // wrap to a huge remainder and let the read through.
  cursor = 100;
  EXPECT_FALSE(read_nws_u32(as_bytes(numbers), cursor).has_value());
  EXPECT_EQ(cursor, 100u);
}

TEST(ParseNextWordStats, SortsListsAndKeepsTheLastRepeat) {
  // Lists are ordered by count, largest first, and equal counts by text, so "ab" comes before
  // "abc". A repeated word replaces the earlier count instead of adding to it: "b" ends with 2,
  // not 7.
  const Blob blob = write_next_word_stats({{"b", 5}, {"abc", 5}, {"ab", 5}, {"z", 9}, {"b", 2}},
                                          {{"<s>", "b", 3},
                                           {"<s>", "abc", 3},
                                           {"<s>", "ab", 3},
                                           {"<s>", "z", 4},
                                           {"x", "y", 1},
                                           {"<s>", "z", 1}});
  auto stats = parse_next_word_stats(blob);
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_THAT(stats->word_counts_sorted, ElementsAre(WordCount{"z", 9}, WordCount{"ab", 5},
                                                     WordCount{"abc", 5}, WordCount{"b", 2}));
  EXPECT_EQ(stats->unigram_counts.size(), 4u);
  EXPECT_EQ(stats->unigram_counts.at("b"), 2u);
  ASSERT_EQ(stats->next_words.size(), 2u);
  // The second "z" pair lowers its count from 4 to 1, which moves it from first place to last.
  // Sorting must therefore see the final counts.
  EXPECT_THAT(stats->next_words.at("<s>"), ElementsAre(WordCount{"ab", 3}, WordCount{"abc", 3},
                                                       WordCount{"b", 3}, WordCount{"z", 1}));
  EXPECT_THAT(stats->next_words.at("x"), ElementsAre(WordCount{"y", 1}));

  auto empty = parse_next_word_stats(write_next_word_stats({}, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->word_counts_sorted.empty());
  EXPECT_TRUE(empty->unigram_counts.empty());
  EXPECT_TRUE(empty->next_words.empty());
}

TEST(ParseNextWordStats, RejectsMalformedBlobs) {
  const Blob good = write_next_word_stats({{"a", 1}}, {{"a", "b", 2}});
  struct Case {
    const char* name;
    Blob blob;
    std::string expected;
  };
  // With no pairs, the last four bytes are the pair count, and cutting them leaves a blob that
  // ends after its words.
  Blob no_bigram_count = write_next_word_stats({{"a", 1}}, {});
  no_bigram_count.resize(no_bigram_count.size() - 4);
  Blob short_count(good.begin(), good.end() - 1);
  Blob unterminated = write_next_word_stats({}, {});
  // Promises one word, then cuts the pair count away, so that "abc" is read as a word and runs
  // into the end of the blob.
  set_u32(unterminated, 4, 1);
  unterminated.resize(8);
  append_text(unterminated, "abc");
  Blob invalid = write_next_word_stats({{"a\xFF", 1}}, {});
  // A previous word is checked whenever it differs from the pair before's.
  Blob invalid_previous = write_next_word_stats({}, {{"a", "b", 1}, {"a\xFF", "b", 1}});
  Blob trailing = good;
  trailing.push_back(std::byte{0});
  // The blob holds only the magic and two counts. With a huge word count the reader goes on into
  // the pair count: its first zero byte reads as an empty word, and the three bytes left are too
  // few for a count, hence "truncated".
  Blob huge_counts = write_next_word_stats({}, {});
  set_u32(huge_counts, 4, 0xFFFFFFFF);
  Blob huge_bigrams = write_next_word_stats({}, {});
  // The pair count is the last thing in this blob, so the first previous word has no bytes at all
  // and the error is the missing terminator.
  set_u32(huge_bigrams, 8, 0xFFFFFFFF);
  Blob magic = good;
  magic[3] = std::byte{'2'};
  // "header only" keeps six bytes, the full magic and half of the word count, so it fails as
  // truncated and not as a bad header.
  const std::vector<Case> cases = {
      {"no bigram count", no_bigram_count, "compiled khPOS stats payload is truncated"},
      {"last count of 3 bytes", short_count, "compiled khPOS stats payload is truncated"},
      {"word without NUL", unterminated, "compiled khPOS stats string is missing NUL terminator"},
      {"word with 0xFF", invalid, "compiled khPOS stats contains invalid UTF-8"},
      {"previous word with 0xFF", invalid_previous, "compiled khPOS stats contains invalid UTF-8"},
      {"trailing byte", trailing, "compiled next-word stats has trailing bytes"},
      {"huge unigram count", huge_counts, "compiled khPOS stats payload is truncated"},
      {"huge bigram count", huge_bigrams, "compiled khPOS stats string is missing NUL terminator"},
      {"header only", Blob(good.begin(), good.begin() + 6),
       "compiled khPOS stats payload is truncated"},
      {"other magic", magic, "invalid compiled next-word stats header"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(parse_next_word_stats(c.blob)), c.expected) << c.name;
  }
}

TEST(BuiltinData, CompiledLexiconAndStatisticsParse) {
  if (builtin_compiled_lexicon().empty() || builtin_next_word_stats().empty()) {
    GTEST_SKIP() << "no built-in data was generated";
  }
  auto entries = parse_builtin_compiled_lexicon();
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  // Offset 4 holds the stored entry count. Equality shows that the parser kept one entry for each
  // record, repeated keys included.
  EXPECT_EQ(entries->size(), *read_u32_le(builtin_compiled_lexicon(), 4));
  auto stats = parse_builtin_next_word_stats();
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  // The list and the map must describe the same words; a repeat left in the list would make it
  // longer than the map.
  EXPECT_EQ(stats->word_counts_sorted.size(), stats->unigram_counts.size());
  EXPECT_TRUE(std::is_sorted(stats->word_counts_sorted.begin(), stats->word_counts_sorted.end(),
                             word_count_before));
}

}  // namespace
}  // namespace lotrevan
