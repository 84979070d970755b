// The committed lexicon sources reach the built images as the engine expects: the curated words
// under their keys, targets in canonical Khmer order, no target of the excluded kinds or spelled
// like another, and the eval command's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/inspect/eval_command.h"
#include "tools/data/romanizer/romanizer.h"

namespace lotrevan {
namespace {

// The first two fields of a table line; `line` is its number in the file, counted from 1, for
// failure messages.
struct Row {
  std::string key;
  std::string target;
  std::size_t line = 0;
};

// Blank lines and # lines are left out but still counted, so `line` matches the file. Columns
// after the second are ignored, and a line without a tab leaves `target` empty. A file that does
// not open fails the test but returns no rows, so a caller's loop then checks nothing. The paths
// are relative: the tests must run from the directory that holds data/.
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
  // Keeps the loop from passing on an empty or badly cut list.
  ASSERT_GT(rows.size(), 300u);
  for (const Row& row : rows) {
    // This section is keyed by normalized text, so the key from the file goes through
    // normalize_roman first.
    auto targets = image->postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings,
                                           normalize_roman(row.key));
    ASSERT_TRUE(targets) << targets.error().message;
    // The outer check is for a failed read, this one for a key that is absent.
    ASSERT_TRUE(*targets) << "line " << row.line << ": no key " << row.key;
    const auto& list = **targets;
    // Several words may share a key, so the target may stand anywhere in the list; its position is
    // not tested.
    EXPECT_NE(std::find(list.begin(), list.end(), row.target), list.end())
        << "line " << row.line << ": " << row.key << " does not give " << row.target;
  }
}

// The keys are checked row by row, the targets once each through a set, since a word has a row for
// each of its keys.
TEST(BuiltinLexicon, KeysAreLowerCaseAsciiAndTargetsCanonical) {
  for (const char* path : {"data/lexicon/curated.tsv", "data/lexicon/generated.tsv"}) {
    std::set<std::string> targets;
    for (const Row& row : read_rows(path)) {
      ASSERT_FALSE(row.key.empty()) << path << ":" << row.line;
      for (char c : row.key) ASSERT_TRUE(c >= 'a' && c <= 'z') << path << ":" << row.line;
      targets.insert(row.target);
    }
    for (const std::string& target : targets) {
      // canonical_khmer_word gives no value for a malformed word, and an empty optional never
      // equals a string, so this catches malformed targets as well as misordered ones.
      EXPECT_EQ(canonical_khmer_word(target), target) << path << ": " << target;
    }
  }
}

TEST(BuiltinLexicon, EveryWordKeepsItsFirstKeyWithinTheShape) {
  // The further keys are cut to the size budget, never a word's first key; the hand-written
  // lists may give that key instead.
  std::set<std::pair<std::string, std::string>> records;
  // `records` and `targets` hold distinct values over all three lists, while `generated` counts
  // rows of the generated list alone.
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
  // Floors on the size of the merged lexicon; a budget cut that goes too far fails here.
  EXPECT_GE(records.size(), 60000u);
  EXPECT_GE(targets.size(), 40000u);
  std::set<std::string> words;
  for (const Row& row : read_rows("data/lexicon/generated.tsv")) words.insert(row.target);
  for (const std::string& word : words) {
    const auto keys = romanize_khmer(word);
    ASSERT_FALSE(keys.empty()) << word;
    // Looked up in the records of all three lists, so a first key missing from generated.tsv
    // passes if a hand-written list has the same key and word.
    EXPECT_TRUE(records.contains({keys.front(), word})) << word << " lost its key " << keys.front();
  }
  // More rows than distinct words means that at least one word has more than one row.
  EXPECT_GT(generated, words.size());
}

TEST(BuiltinLexicon, EvalCountsPairsAgainstTheImage) {
  auto image = DictionaryImage::open();
  ASSERT_TRUE(image) << image.error().message;
  // Header; an exact key; a doubled-letter spelling that only the variants bridge; a spelling
  // no key gives; a word that is not in the lexicon; the word with a zero-width space, found
  // only folded; a blank line, which is skipped.
  const std::string text =
      "roman\tkhmer\n"
      "knhom\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "knhhom\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "zzqx\t\u1781\u17D2\u1789\u17BB\u17C6\n"
      "abc\tnot-khmer\n"
      "knhom\t\u1781\u17D2\u1789\u200B\u17BB\u17C6\n"
      "\n";
  auto counts = evaluate_pairs(*image, text);
  ASSERT_TRUE(counts) << counts.error();
  // The first three pairs have the word as a target, which gives 3; folding adds the one with the
  // zero-width space, which gives 4. Recall counts only the first two: zzqx reaches no entry of
  // the word, and the folded pair does not count towards recall.
  EXPECT_EQ(counts->pairs, 5u);
  EXPECT_EQ(counts->in_lexicon, 3u);
  EXPECT_EQ(counts->in_lexicon_folded, 4u);
  EXPECT_EQ(counts->key_recall, 2u);
  EXPECT_EQ(counts->skeleton_recall, 2u);
  // Each share is taken over all 5 pairs, not over those in the lexicon: 2 recalled pairs give
  // 0.4000.
  EXPECT_EQ(format_eval(*counts),
            "pairs=5 in_lexicon=0.6000 key_recall=0.4000 skeleton_recall=0.4000 "
            "in_lexicon_folded=0.8000");
  EXPECT_EQ(format_eval(EvalCounts{}),
            "pairs=0 in_lexicon=0.0000 key_recall=0.0000 skeleton_recall=0.0000 "
            "in_lexicon_folded=0.0000");

  auto bad = evaluate_pairs(*image, "roman\tkhmer\nknhom\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "line 2: expected roman<TAB>khmer");
}

TEST(BuiltinLexicon, NoExcludedKindOfTargetAndOneSpellingPerVisibleWord) {
  // Words of ឝ ឞ or with a sign no key writes are kept only where the corpus uses them.
  std::set<std::string> corpus;
  for (const char* path : {"data/corpus/word_unigrams.tsv", "data/corpus/surface_unigrams.tsv"}) {
    // In these count tables the first column is the Khmer word, so `key` holds a word here, not a
    // romanization.
    for (const Row& row : read_rows(path)) corpus.insert(row.key);
  }
  std::map<std::string, std::string> spelling_of;  // look-alike key -> the target seen first
  for (const char* path :
       {"data/lexicon/00-core.tsv", "data/lexicon/curated.tsv", "data/lexicon/generated.tsv",
        "data/english/00-core.tsv", "data/english/catalogs.tsv", "data/english/cldr.tsv"}) {
    const bool generated = std::string(path).ends_with("generated.tsv");
    const bool english = std::string(path).starts_with("data/english/");
    for (const Row& row : read_rows(path)) {
      // emplace keeps the first spelling seen, and the map spans all the files, so a clash between
      // two lists is found too. The same target under several keys is fine; only a different
      // spelling with the same folded form fails.
      const auto [it, added] = spelling_of.emplace(fold_lookalike_khmer(row.target), row.target);
      EXPECT_TRUE(added || it->second == row.target)
          << path << ":" << row.line << ": " << row.target << " looks like " << it->second;
      // Short English keys are accepted only from 00-core.tsv.
      if (english && !std::string(path).ends_with("00-core.tsv")) {
        EXPECT_GE(row.key.size(), 4u) << path << ":" << row.line << ": key " << row.key;
      }
      // The checks below apply to generated words alone; the other lists may hold single letters
      // and rare signs.
      if (!generated) continue;
      const auto chars = decode_utf8(row.target);
      ASSERT_TRUE(chars) << path << ":" << row.line;
      EXPECT_GT(chars->size(), 1u) << path << ":" << row.line << ": a single letter";
      // True for a word with exactly one letter from U+1780 to U+17B3 and no subscript sign
      // U+17D2. U+1780 U+17CD is such a word and fails below; with a second letter it would pass.
      const bool one_cluster = std::count(chars->begin(), chars->end(), U'\u17D2') == 0 &&
                               std::count_if(chars->begin(), chars->end(), [](char32_t c) {
                                 return c >= 0x1780 && c <= 0x17B3;
                               }) == 1;
      for (char32_t sign : {U'\u17CC', U'\u17CD', U'\u17D1'}) {
        EXPECT_FALSE(one_cluster && std::find(chars->begin(), chars->end(), sign) != chars->end())
            << path << ":" << row.line << ": a lone consonant with a sign: " << row.target;
      }
      // U+17D1 is in both tests: on a lone consonant it fails above even if the corpus has the
      // word, elsewhere it needs the corpus.
      const bool rare = std::any_of(chars->begin(), chars->end(), [](char32_t c) {
        return c == 0x179D || c == 0x179E || c == 0x17D1 || c == 0x17CE || c == 0x17DD;
      });
      // The corpus is searched for the exact spelling, without folding.
      EXPECT_TRUE(!rare || corpus.contains(row.target))
          << path << ":" << row.line << ": a rare letter or sign the corpus lacks: " << row.target;
    }
  }
}

TEST(BuiltinLexicon, EvalFoldsLookAlikeSpellingsAndMergesTheLists) {
  // `word` and `alike` differ only in the letter after U+17D2, U+178F against U+178A; `other`
  // lacks the subscript and the final sign.
  const std::string word = "\u179F\u17D2\u178F\u17B6\u1794\u17CB";   // ស្តាប់
  const std::string alike = "\u179F\u17D2\u178A\u17B6\u1794\u17CB";  // ស្ដាប់
  const std::string other = "\u179F\u17B6\u1794";
  EXPECT_TRUE(same_visible_word(word, word));
  EXPECT_TRUE(same_visible_word(alike, word));
  EXPECT_FALSE(same_visible_word(other, word));

  struct Case {
    std::vector<std::string> texts;
    ListFigures expected;
  };
  // Ten other texts put the word at place 11, just outside the top ten.
  std::vector<std::string> eleven(10, other);
  eleven.push_back(word);
  // The figures run top1, top10, folded_top1, folded_top10. With `alike` before `word`, the exact
  // match is second and the folded one first, hence 0, 1, 1, 1.
  const Case cases[] = {
      {{word, other}, {1, 1, 1, 1}},
      {{alike, word}, {0, 1, 1, 1}},
      {{other, alike}, {0, 0, 0, 1}},
      {eleven, {0, 0, 0, 0}},
      {{}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that no counts carry over from the one before.
    ListFigures figures;
    count_list(c.texts, word, figures);
    EXPECT_EQ(figures.top1, c.expected.top1);
    EXPECT_EQ(figures.top10, c.expected.top10);
    EXPECT_EQ(figures.folded_top1, c.expected.folded_top1);
    EXPECT_EQ(figures.folded_top10, c.expected.folded_top10);
  }
  // Shares of 4 pairs: 1, 2, 3 and 4 hits give a quarter, a half, three quarters and all.
  EXPECT_EQ(format_list_figures("both", {1, 2, 3, 4}, 4),
            "both top1=0.2500 top10=0.5000 folded_top1=0.7500 folded_top10=1.0000");

  // The phrases follow the candidates, without the texts already listed.
  Candidate repeated;
  repeated.text = other;
  Candidate added;
  added.text = alike;
  // `repeated` is dropped because its text is already listed. `alike` stays although it looks like
  // `word`, so texts are compared exactly here, not folded.
  EXPECT_EQ(merged_candidate_texts({word, other}, {repeated, added}),
            (std::vector<std::string>{word, other, alike}));
}

TEST(BuiltinLexicon, EvalWritesItsMissesAndRejectsBadOptions) {
  const std::string dir = ::testing::TempDir();
  const std::string pairs = dir + "/eval_pairs.tsv";
  const std::string misses = dir + "/eval_misses.tsv";
  {
    // The inner block closes the stream, so the pairs are on disk before eval_command reads them.
    std::ofstream out(pairs);
    out << "roman\tkhmer\nknhom\t\u1781\u17D2\u1789\u17BB\u17C6\nzzqx\t\u1781\u17D2\u1789\u17BB"
           "\u17C6\n";
  }
  // The test relies on the live engine putting the word first for knhom; otherwise that pair would
  // be written as a second miss.
  ASSERT_EQ(eval_command({pairs, "--engine", "live", "--list", "candidates", "--misses", misses}),
            0);
  std::ifstream in(misses);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // Only the pair whose word is not first, with its rank (or "-") and at most three candidates.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("zzqx\t\u1781\u17D2\u1789\u17BB\u17C6\t")) << lines[0];
  // Roman, Khmer, rank and three candidates are six fields, so at most five tabs.
  EXPECT_LE(std::count(lines[0].begin(), lines[0].end(), '\t'), 5);

  // Status 2 marks a usage error: no file, an unknown list name, an option without its value.
  EXPECT_EQ(eval_command({}), 2);
  EXPECT_EQ(eval_command({pairs, "--list", "words"}), 2);
  EXPECT_EQ(eval_command({pairs, "--list"}), 2);
  EXPECT_EQ(eval_command({pairs, "--misses", misses}), 2);  // misses need an engine
}

}  // namespace
}  // namespace lotrevan
