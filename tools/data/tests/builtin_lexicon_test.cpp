// The committed lexicon sources reach the built images as the engine expects: the curated words
// under their keys, targets in canonical Khmer order, and the eval command's counts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/src/eval_command.h"
#include "tools/data/src/romanizer.h"

namespace lotrevan {
namespace {

struct Row {
  std::string key;
  std::string target;
  std::size_t line = 0;
};

std::vector<Row> read_rows(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<Row> rows;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row row;
    std::getline(fields, row.key, '\t');
    std::getline(fields, row.target, '\t');
    row.line = number;
    rows.push_back(row);
  }
  return rows;
}

TEST(BuiltinLexicon, CuratedWordsAreFoundUnderTheirKeys) {
  auto image = DictionaryImage::open();
  ASSERT_TRUE(image) << image.error().message;
  const auto rows = read_rows("data/lexicon/curated.tsv");
  ASSERT_GT(rows.size(), 300u);
  for (const Row& row : rows) {
    auto targets = image->postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings,
                                           normalize_roman(row.key));
    ASSERT_TRUE(targets) << targets.error().message;
    ASSERT_TRUE(*targets) << "line " << row.line << ": no key " << row.key;
    const auto& list = **targets;
    EXPECT_NE(std::find(list.begin(), list.end(), row.target), list.end())
        << "line " << row.line << ": " << row.key << " does not give " << row.target;
  }
}

TEST(BuiltinLexicon, KeysAreLowerCaseAsciiAndTargetsCanonical) {
  for (const char* path : {"data/lexicon/curated.tsv", "data/lexicon/generated.tsv"}) {
    std::set<std::string> targets;
    for (const Row& row : read_rows(path)) {
      ASSERT_FALSE(row.key.empty()) << path << ":" << row.line;
      for (char c : row.key) ASSERT_TRUE(c >= 'a' && c <= 'z') << path << ":" << row.line;
      targets.insert(row.target);
    }
    for (const std::string& target : targets) {
      EXPECT_EQ(canonical_khmer_word(target), target) << path << ": " << target;
    }
  }
}

TEST(BuiltinLexicon, EveryWordKeepsItsFirstKeyWithinTheShape) {
  // The further keys are cut to the size budget, never a word's first key; the hand-written
  // lists may give that key instead.
  std::set<std::pair<std::string, std::string>> records;
  std::set<std::string> targets;
  std::size_t generated = 0;
  for (const char* path :
       {"data/lexicon/00-core.tsv", "data/lexicon/curated.tsv", "data/lexicon/generated.tsv"}) {
    for (const Row& row : read_rows(path)) {
      records.insert({row.key, row.target});
      targets.insert(row.target);
      if (std::string(path).ends_with("generated.tsv")) ++generated;
    }
  }
  EXPECT_GE(records.size(), 60000u);
  EXPECT_GE(targets.size(), 40000u);
  std::set<std::string> words;
  for (const Row& row : read_rows("data/lexicon/generated.tsv")) words.insert(row.target);
  for (const std::string& word : words) {
    const auto keys = romanize_khmer(word);
    ASSERT_FALSE(keys.empty()) << word;
    EXPECT_TRUE(records.contains({keys.front(), word})) << word << " lost its key " << keys.front();
  }
  EXPECT_GT(generated, words.size());
}

TEST(BuiltinLexicon, EvalCountsPairsAgainstTheImage) {
  auto image = DictionaryImage::open();
  ASSERT_TRUE(image) << image.error().message;
  // Header; an exact key; a doubled-letter spelling that only the variants bridge; a spelling
  // no key gives; a word that is not in the lexicon; a blank line, which is skipped.
  const std::string text =
      "roman\tkhmer\n"
      "knhom\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "knhhom\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "zzqx\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "abc\tnot-khmer\n"
      "\n";
  auto counts = evaluate_pairs(*image, text);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->pairs, 4u);
  EXPECT_EQ(counts->in_lexicon, 3u);
  EXPECT_EQ(counts->key_recall, 2u);
  EXPECT_EQ(counts->skeleton_recall, 2u);
  EXPECT_EQ(format_eval(*counts),
            "pairs=4 in_lexicon=0.7500 key_recall=0.5000 skeleton_recall=0.5000");
  EXPECT_EQ(format_eval(EvalCounts{}),
            "pairs=0 in_lexicon=0.0000 key_recall=0.0000 skeleton_recall=0.0000");

  auto bad = evaluate_pairs(*image, "roman\tkhmer\nknhom\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "line 2: expected roman<TAB>khmer");
}

}  // namespace
}  // namespace lotrevan
