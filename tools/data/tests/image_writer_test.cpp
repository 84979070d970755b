/*
 * Runs the image writer on sample_input and reads the result back through DictionaryImage,
 * EntryHandle and the raw node bytes, against values worked out from the sample. The fixture
 * writes and opens a new image before each of its tests; the plain tests at the end cover input
 * order, an empty lexicon and the merging of counts. Entry ids follow record order without the
 * full stop, so entry 3 is record 4.
 */
#include "tools/data/build/image_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/inspect/image_check.h"
#include "tools/data/tests/image_fixture.h"

namespace lotrevan {
namespace {

using testing::sample_input;

// Copies the views into strings for comparison. An error and a missing key both come back as an
// empty list, so an expected {} covers either.
std::vector<std::string> texts(const DataResult<std::optional<std::vector<std::string_view>>>& r) {
  std::vector<std::string> out;
  if (r && *r) {
    for (auto text : **r) out.emplace_back(text);
  }
  return out;
}

// Collects the entry ids of one key in stored order, repeats included; an error or a missing key
// gives an empty list, as in texts.
std::vector<std::uint32_t> postings(const DictionaryImage& image, std::uint32_t keys,
                                    std::uint32_t postings_section, std::string_view key) {
  std::vector<std::uint32_t> out;
  auto run = image.lookup(keys, postings_section, key);
  if (run && *run) {
    for (std::size_t i = 0; i < posting_count(**run); ++i) out.push_back(posting_at(**run, i));
  }
  return out;
}

class ImageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = sample_input();
    bytes_ = write_dictionary_image(input_);
    auto image = DictionaryImage::open_bytes(bytes_);
    // A fatal failure in SetUp keeps the test body from running, so no test reads an image_ that
    // was not opened.
    ASSERT_TRUE(image) << image.error().message;
    image_ = *image;
  }
  ImageInput input_;
  std::vector<std::byte> bytes_;
  DictionaryImage image_;
};

TEST_F(ImageWriterTest, PassesEveryCheck) {
  auto ok = check_image(bytes_, &input_.records);
  EXPECT_TRUE(ok) << ok.error();
}

TEST_F(ImageWriterTest, EntriesLeaveOutTheEmptyKeyAndCarryAliasesAndTags) {
  ASSERT_EQ(image_.record_count(kEntries, kEntryBytes), input_.records.size() - 1);
  const EntryHandle chhnam{&image_, 1};
  EXPECT_EQ(chhnam.canonical_roman(), "chhnam");
  const std::vector<std::string_view> aliases = chhnam.alias_keys();
  const auto variants = roman_variants("chhnam");
  EXPECT_EQ(std::vector<std::string>(aliases.begin(), aliases.end()),
            std::vector<std::string>(variants.begin() + 1, variants.end()));
  EXPECT_TRUE(EntryHandle(&image_, 0).alias_keys().empty());  // "aaa": no variant, no skeleton
  // Both tags of this entry come from entry_tags for U+1781. Entry 4 has none there, and the km
  // tag of its record does not stand in.
  const EntryHandle kha{&image_, 3};
  EXPECT_EQ(kha.target(), "\u1781");
  EXPECT_EQ(kha.first_tag(), std::optional<std::string_view>("NN"));
  EXPECT_EQ(kha.last_tag(), std::optional<std::string_view>("NN"));
  EXPECT_EQ(EntryHandle(&image_, 4).first_tag(), std::nullopt);
  // Exact postings hold every entry of a key, repeats of the spelling included.
  EXPECT_EQ(postings(image_, kExactKeys, kExactPostings, "ka"),
            (std::vector<std::uint32_t>{3, 4, 5}));
  // A window repeats its entry once per occurrence.
  EXPECT_EQ(postings(image_, kGramKeys, kGramPostings, "aa"),
            (std::vector<std::uint32_t>{0, 0, 6, 6}));
  // ka, Ka, ka and kaaa share this alias; Kat, entry 7, does not.
  EXPECT_EQ(postings(image_, kAliasKeys, kAliasPostings, "sk:k"),
            (std::vector<std::uint32_t>{3, 4, 5, 6}));
}

TEST_F(ImageWriterTest, FrequenciesTakeTheLargestOfRecordsAndCorpus) {
  struct Case {
    std::string target;
    std::uint32_t frequency;
  };
  const Case cases[] = {
      {"\u1781", 10},  // corpus word count beats the record's 5
      {"\u1780", 9},   // the larger of two records
      {"\u1782", 12},  // corpus surface count
      {"\u17D4", 50},  // the full stop has no entry but a frequency
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*image_.find_u32(kLegacyTargetFrequencies, c.target), c.frequency) << c.target;
  }
  EXPECT_EQ(EntryHandle(&image_, 3).frequency(), 10u);
  // Targets by frequency descending; the spelled and normalized keys differ.
  EXPECT_EQ(texts(image_.postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings, "ka")),
            (std::vector<std::string>{"\u1782", "\u1781", "\u1780"}));
  // Spelled keys keep their case, so U+1780, the target of Ka, is missing here, while the
  // normalized key above ranks it last: 12, 10, 9.
  EXPECT_EQ(texts(image_.postings_strings(kLegacyRomanKeys, kLegacyRomanPostings, "ka")),
            (std::vector<std::string>{"\u1782", "\u1781"}));
  EXPECT_EQ(texts(image_.postings_strings(kLegacyRomanKeys, kLegacyRomanPostings, "Ka")),
            (std::vector<std::string>{"\u1780"}));
  // Keys listed by target are the normalized ones: Ka shows as ka, and the full stop below as an
  // empty string.
  EXPECT_EQ(texts(image_.postings_strings(kLegacyTargetKeys, kLegacyTargetPostings, "\u1780")),
            (std::vector<std::string>{"ka", "kaaa"}));
  EXPECT_EQ(texts(image_.postings_strings(kLegacyTargetKeys, kLegacyTargetPostings, "\u17D4")),
            (std::vector<std::string>{""}));
}

TEST_F(ImageWriterTest, PrefixKeysListSpelledKeysByLengthThenText) {
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // Prefixes are in lower case but list the keys as spelled, Ka before ka because capitals sort
  // first. Four characters are too many here: kaaa finds nothing, not even the key kaaa.
  const Case cases[] = {
      {"k", {"Ka", "ka", "Kat", "kaaa"}},
      {"ka", {"Ka", "ka", "Kat", "kaaa"}},
      {"kaa", {"kaaa"}},
      {"kat", {"Kat"}},
      {"n", {"nham bay"}},
      {"nha", {"nham bay"}},
      {"kaaa", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(image_.postings_strings(kLegacyPrefixKeys, kLegacyPrefixPostings, c.prefix)),
              c.keys)
        << c.prefix;
  }
}

TEST_F(ImageWriterTest, WordCountsSplitTargetsAtWhiteSpace) {
  // These counts come from the targets of the records, not from the corpus: U+1780 is the target
  // of two records, and the second word of nham bay counts 1 although the corpus has 7. Tag counts
  // are taken over from the input.
  EXPECT_EQ(*image_.find_u32(kWordUnigrams, "\u1780"), 2u);
  EXPECT_EQ(*image_.find_u32(kWordUnigrams, "\u1794\u17B6\u1799"), 1u);
  EXPECT_EQ(*image_.find_u32(kWordUnigrams, "\u1789\u17C9\u17B6\u17C6 \u1794\u17B6\u1799"), 0u);
  EXPECT_EQ(*image_.find_pair_u32(kWordBigrams, "\u1789\u17C9\u17B6\u17C6", "\u1794\u17B6\u1799"),
            1u);
  EXPECT_EQ(image_.record_count(kWordBigrams, kPairRecordBytes), 1u);
  EXPECT_EQ(*image_.find_u32(kTagUnigrams, "NN"), 5u);
  EXPECT_EQ(*image_.find_pair_u32(kTagBigrams, "VB", "NN"), 2u);
}

TEST_F(ImageWriterTest, TrieSpellsTheKeysWithTheirLargestRecordFrequency) {
  // Walk "ka" from the root.
  const ByteView nodes = image_.view(kComposerNodes);
  const ByteView edges = image_.view(kComposerEdges);
  // Scans the edges of one node for a character. A node holds first edge, edge count, terminal
  // flag and max_frequency, four bytes each; an edge holds the character and the child.
  auto child = [&](std::uint32_t node, char32_t c) -> std::optional<std::uint32_t> {
    const std::uint32_t first = *read_u32_le(nodes, node * 16);
    const std::uint32_t count = *read_u32_le(nodes, node * 16 + 4);
    for (std::uint32_t e = first; e < first + count; ++e) {
      if (*read_u32_le(edges, e * 8) == c) return *read_u32_le(edges, e * 8 + 4);
    }
    return std::nullopt;
  };
  auto k = child(0, 'k');
  ASSERT_TRUE(k);
  auto ka = child(*k, 'a');
  ASSERT_TRUE(ka);
  // No key is just k, so its node is not terminal. The node of ka takes the largest of 5, 9 and 5.
  EXPECT_EQ(*read_u32_le(nodes, *k * 16 + 8), 0u);
  EXPECT_EQ(*read_u32_le(nodes, *ka * 16 + 8), 1u);
  EXPECT_EQ(*read_u32_le(nodes, *ka * 16 + 12), 9u);  // raw record frequencies, not the corpus's
  EXPECT_EQ(*read_u32_le(nodes, 8), 0u);              // the root is no key
}

TEST(ImageWriter, IsDeterministicWhateverTheCountOrder) {
  auto input = sample_input();
  const auto first = write_dictionary_image(input);
  // Only counts are reversed; the records keep their order because it decides the entry ids.
  std::reverse(input.corpus_word_unigrams.begin(), input.corpus_word_unigrams.end());
  std::reverse(input.tag_unigrams.begin(), input.tag_unigrams.end());
  EXPECT_EQ(write_dictionary_image(input), first);
}

TEST(ImageWriter, EmptyLexiconGivesAValidImageWithARoot) {
  const ImageInput empty;
  const auto bytes = write_dictionary_image(empty);
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->record_count(kComposerNodes, kNodeBytes), 1u);
  const std::vector<LexiconRecord> none;
  auto ok = check_image(bytes, &none);
  EXPECT_TRUE(ok) << ok.error();
}

TEST(ImageWriter, MergeCountsSortsAndAddsSaturating) {
  const auto max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(merge_counts({{"b", 1}, {"a", 2}, {"b", 3}}),
            (std::vector<CountEntry>{{"a", 2}, {"b", 4}}));
  // The sum stops at the largest 32-bit value instead of wrapping round to 1.
  EXPECT_EQ(merge_counts({{"a", max}, {"a", 2}}), (std::vector<CountEntry>{{"a", max}}));
  // Pairs sort by first word and then by second, and only equal pairs are added up.
  EXPECT_EQ(merge_pair_counts({{"b", "a", 1}, {"a", "b", 1}, {"a", "b", 1}, {"a", "a", 1}}),
            (std::vector<PairCountEntry>{{"a", "a", 1}, {"a", "b", 2}, {"b", "a", 1}}));
}

}  // namespace
}  // namespace lotrevan
