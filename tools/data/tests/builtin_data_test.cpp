// The images the build embedded hold every invariant and read back with every reader.
#include "core/src/roman_lookup/builtin_data.h"

#include <gtest/gtest.h>

#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/inspect/image_check.h"

namespace lotrevan {
namespace {

TEST(BuiltinData, ImagePassesEveryCheckAgainstTheCompiledLexicon) {
  auto image = DictionaryImage::open();
  ASSERT_TRUE(image) << image.error().message;
  auto entries = parse_builtin_compiled_lexicon();
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_FALSE(entries->empty());
  // The first record is the full stop; its key normalizes to the empty text.
  EXPECT_EQ((*entries)[0].key, ".");
  EXPECT_EQ((*entries)[0].target, "\u17D4");
  std::vector<LexiconRecord> records;
  for (const auto& e : *entries) {
    records.push_back({std::string(e.key), std::string(e.target), e.frequency, std::string(e.tag)});
  }
  auto ok = check_image(builtin_dictionary_image(), &records);
  EXPECT_TRUE(ok) << ok.error();
  auto stop = image->postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings, "");
  ASSERT_TRUE(stop && *stop);
  EXPECT_EQ((**stop)[0], "\u17D4");
}

TEST(BuiltinData, NextWordStatsRead) {
  auto ok = check_next_word_stats(builtin_next_word_stats());
  EXPECT_TRUE(ok) << ok.error();
}

}  // namespace
}  // namespace lotrevan
