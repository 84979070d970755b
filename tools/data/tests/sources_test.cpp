/*
 * Checks the order in which compiled records are laid out, and how a directory of tab-separated
 * files is read into records and counts. The order test works on records in memory; the reading
 * tests share a fixture that gives them an empty temporary directory, write small files into it
 * and call read_sources on the whole directory. One covers a successful read, the other pairs bad
 * files with the error text they must cause.
 */
#include "tools/data/build/sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lotrevan {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> keys(const std::vector<LexiconRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.key);
  return out;
}

TEST(CompiledOrder, RomanizedByNormalizedKeyThenEnglishByKey) {
  const std::vector<LexiconRecord> romanized = {
      {"ka", "\u1780", 1, "km"},       {"Ba", "\u1794", 1, "km"},  {".", "\u17D4", 1, "km"},
      {"ba", "\u1794\u17B6", 1, "km"}, {"B-a", "\u1796", 1, "km"}, {"ka", "\u1780", 7, "km"},
  };
  // English keys sort with their case kept: "Water" comes before "abandoned" because 'W' is 0x57
  // and 'a' is 0x61.
  const std::vector<LexiconRecord> english = {
      {"water", "\u1791", 1, "km"}, {"Water", "\u1791", 1, "km"}, {"abandoned", "\u1794", 1, "km"}};
  const auto ordered = compiled_order(romanized, english);
  // "." normalizes to the empty text and comes first; "Ba", "ba" and "B-a" share "ba" and keep
  // their order; the repeated (ka, target) keeps its first place and the larger frequency.
  EXPECT_EQ(keys(ordered), (std::vector<std::string>{".", "Ba", "ba", "B-a", "ka", "Water",
                                                     "abandoned", "water"}));
  EXPECT_EQ(ordered[4].frequency, 7u);
}

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("lotrevan_sources_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lexicon");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    // Binary mode keeps "\r\n" and stray bytes as given, and the temporary stream closes at the
    // end of the statement, so the file is complete before read_sources opens it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(SourcesTest, ReadsEveryFileAndIgnoresCommentsAndBlankLines) {
  write("lexicon/10-b.tsv", "# comment\n\nkor\t\u1780\t3\nka\t\u1780\t2\tkm\r\n");
  write("lexicon/00-a.tsv", ".\t\u17D4\t9\n");
  write("english/00.tsv", "hello\t\u179F\t4\n");
  write("corpus/word_unigrams.tsv", "\u1780\t5\n\u1780\t2\n");
  write("corpus/tag_bigrams.tsv", "NN\tVB\t3\n");
  write("corpus/entry_tags.tsv", "\u1780\tNN\t\n");
  write("next_word/bigrams.tsv", "<s>\t\u1780\t20\n");
  auto sources = read_sources(dir_.string());
  ASSERT_TRUE(sources) << sources.error();
  // Within 10-b.tsv "kor" stands before "ka", so this expects sorted order rather than reading
  // order.
  EXPECT_EQ(keys(sources->image.records), (std::vector<std::string>{".", "ka", "kor", "hello"}));
  EXPECT_EQ(sources->image.records[1].tag, "km");
  EXPECT_EQ(sources->image.corpus_word_unigrams.size(), 2u);  // merged by the writer
  EXPECT_EQ(sources->image.tag_bigrams, (std::vector<PairCountEntry>{{"NN", "VB", 3}}));
  const auto& tags = sources->image.entry_tags.at("\u1780");
  EXPECT_EQ(tags.first_tag, std::optional<std::string>("NN"));
  // The source line ends in a tab, so its third field is present but empty, which reads as no tag.
  EXPECT_EQ(tags.last_tag, std::nullopt);
  EXPECT_TRUE(sources->next_word_unigrams.empty());
  EXPECT_EQ(sources->next_word_bigrams, (std::vector<PairCountEntry>{{"<s>", "\u1780", 20}}));
}

TEST_F(SourcesTest, ErrorsNameTheFileAndLine) {
  struct Case {
    std::string file;
    std::string text;
    std::string expected;
  };
  // 4294967296 is 2^32, one more than 32 bits hold. Comment lines count towards the line number,
  // as the "# c" case shows.
  const Case cases[] = {
      {"lexicon/a.tsv", "ka\t\u1780\n", "a.tsv:1: expected 3 to 4 fields, found 2"},
      {"lexicon/a.tsv", "# c\nka\t\u1780\t0\n", "a.tsv:2: frequency must be at least 1"},
      {"lexicon/a.tsv", "ka\t\u1780\tten\n", "a.tsv:1: not a count: \"ten\""},
      {"lexicon/a.tsv", "ka\t\u1780\t4294967296\n", "a.tsv:1: not a count"},
      {"lexicon/a.tsv", "\t\u1780\t1\n", "a.tsv:1: empty field"},
      {"lexicon/a.tsv", "k\xFF\t\u1780\t1\n", "a.tsv: not valid UTF-8"},
      {"corpus/word_bigrams.tsv", "a\tb\n", "word_bigrams.tsv:1: expected 3 fields, found 2"},
      {"next_word/unigrams.tsv", "a\t-1\n", "unigrams.tsv:1: not a count"},
      {"corpus/entry_tags.tsv", "\u1780\tNN\n", "entry_tags.tsv:1: expected a target"},
  };
  for (const auto& c : cases) {
    // Removes the file of the case before, which could cause the error instead. The lexicon
    // directory goes too, so the corpus and next_word cases also need its absence not to be
    // reported first.
    fs::remove_all(dir_);
    write(c.file, c.text);
    auto sources = read_sources(dir_.string());
    ASSERT_FALSE(sources) << c.file << " " << c.text;
    EXPECT_NE(sources.error().find(c.expected), std::string::npos) << sources.error();
  }
  EXPECT_FALSE(read_sources((dir_ / "missing").string()));
}

}  // namespace
}  // namespace lotrevan
