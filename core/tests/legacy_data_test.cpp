/*
 * Checks how a small dictionary image, written in memory, answers key, target and frequency
 * lookups, and how the builders assemble a LegacyData around it. The fixture tests ask a lexicon
 * that reads the very bytes the fixture holds, so overwriting those bytes after opening is enough
 * to test damaged data. One test compares the stored frequencies of the built-in image with the
 * lookup. The BuildLegacyData tests open their own image and capture stderr around the build,
 * since the step lines are part of the result.
 */
#include "core/src/roman_lookup/legacy_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/src/roman_lookup/normalization.h"
#include "core/tests/shared_lexicon_fixture.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_fixture::Form;
using testing_fixture::make_lexicon;

// Entry ids follow the records, leaving out "." (its key normalizes to nothing).
ImageInput sample_input() {
  ImageInput input;
  input.records = {
      {".", "\u17D4", 5},                                //
      {"kar", "\u1780\u17B6\u179A", 120},                // entry 0
      {"Kar", "\u1780\u17B6\u179A", 120},                // entry 1
      {"ka", "\u1780\u17B6", 40},                        // entry 2
      {"ka", "\u1780", 300},                             // entry 3
      {"chhnam", "\u1786\u17D2\u1793\u17B6\u17C6", 70},  // entry 4
      {"bay", "\u1794\u17B6\u1799", 10},                 // entry 5
      {"bay", "\u1794\u17C3", 10},                       // entry 6
  };
  input.corpus_surface_unigrams = {{"\u1780\u17B6\u179A", 7}, {"\u1794\u17C3", 3}};
  input.tag_unigrams = {{"n", 11}, {"v", 4}};
  input.corpus_word_bigrams = {{"\u1780", "\u1780\u17B6", 2}};
  return input;
}

// Each of these texts is the next one with a code point added, so a lookup that compared only a
// prefix would mix them up.
const std::string kKar = "\u1780\u17B6\u179A";
const std::string kKa = "\u1780\u17B6";
const std::string kKo = "\u1780";

class LegacyDataLookups : public ::testing::Test {
 protected:
  // Runs before each test, so a test that overwrites image bytes can't affect the others.
  void SetUp() override { fixture = make_lexicon(sample_input(), Form::FirstPhase); }
  const LegacyData& lexicon() const { return *fixture->lexicon; }
  std::unique_ptr<testing_fixture::FixtureLexicon> fixture;
};

// Entries come back in id order, not by frequency: "ka" gives 2 and 3 although entry 3 has 300 and
// entry 2 only 40. The stored keys are normal forms, so "Kar" is found under "kar" as entry 1
// while asking for "Kar" itself gives nothing.
TEST_F(LegacyDataLookups, ExactKeysMatchWholeKeysByteForByte) {
  EXPECT_THAT(lexicon().exact_key_entries("kar"), ElementsAre(0, 1));
  EXPECT_THAT(lexicon().exact_key_entries("ka"), ElementsAre(2, 3));
  EXPECT_THAT(lexicon().exact_key_entries("Kar"), IsEmpty());
  EXPECT_THAT(lexicon().exact_key_entries("k"), IsEmpty());
  EXPECT_THAT(lexicon().exact_key_entries("kars"), IsEmpty());
  EXPECT_THAT(lexicon().exact_key_entries(""), IsEmpty());
}

TEST_F(LegacyDataLookups, AliasKeysAreTheVariantsOfEachEntry) {
  const std::vector<std::string> variants = roman_variants("chhnam");
  ASSERT_GT(variants.size(), 1u);
  // The size check above keeps this loop from passing without a single lookup. Index 0 is left
  // out, and the last expectation shows that the entry's own key is not filed as an alias.
  for (std::size_t i = 1; i < variants.size(); ++i) {
    EXPECT_THAT(lexicon().alias_key_entries(variants[i]), ::testing::Contains(4)) << variants[i];
  }
  EXPECT_THAT(lexicon().alias_key_entries("chhnam"), IsEmpty());
}

TEST_F(LegacyDataLookups, TargetsAndReverseKeysInStoredOrder) {
  // The empty text is an ordinary key: the normal form of ".".
  EXPECT_THAT(lexicon().targets_for_normalized_key(""), ElementsAre("\u17D4"));
  // By target frequency, then text; both spellings of "kar" kept.
  EXPECT_THAT(lexicon().targets_for_normalized_key("ka"), ElementsAre(kKo, kKa));
  EXPECT_THAT(lexicon().targets_for_normalized_key("kar"), ElementsAre(kKar, kKar));
  // No normalization happens inside the lookup.
  EXPECT_THAT(lexicon().targets_for_normalized_key("KA"), IsEmpty());
  EXPECT_THAT(lexicon().targets_for_normalized_key("k"), IsEmpty());

  EXPECT_THAT(lexicon().roman_keys_for_target("\u17D4"), ElementsAre(""));
  // The reverse list holds normal forms as well, so the record "Kar" comes back as a second "kar".
  EXPECT_THAT(lexicon().roman_keys_for_target(kKar), ElementsAre("kar", "kar"));
  EXPECT_THAT(lexicon().roman_keys_for_target("\u1781"), IsEmpty());
}

TEST_F(LegacyDataLookups, FrequenciesAndCounts) {
  EXPECT_EQ(lexicon().legacy_target_frequency(kKo), 300u);
  // Two records give this target 120 each, and the result is 120, not the sum of 240.
  EXPECT_EQ(lexicon().legacy_target_frequency(kKar), 120u);
  // A target without a record has frequency 1, while the corpus and tag counts below give 0.
  EXPECT_EQ(lexicon().legacy_target_frequency("\u1781"), 1u);
  EXPECT_EQ(lexicon().legacy_target_frequency(""), 1u);

  EXPECT_EQ(lexicon().corpus_surface_unigram_count(kKar), 7u);
  EXPECT_EQ(lexicon().corpus_surface_unigram_count(kKa), 0u);
  EXPECT_EQ(lexicon().tag_unigram_count("n"), 11u);
  EXPECT_EQ(lexicon().tag_unigram_count("x"), 0u);
  // The pair is ordered: the record holds kKo before kKa, and the reverse pair finds nothing.
  EXPECT_EQ(lexicon().image.find_pair_u32(kCorpusWordBigrams, kKo, kKa), 2u);
  EXPECT_EQ(lexicon().image.find_pair_u32(kCorpusWordBigrams, kKa, kKo), 0u);
}

TEST(LegacyTargetFrequency, BuiltInImageAgreesWithItsRecords) {
  // The built-in image's strings are checked, so its sampled count search
  // answers first: every stored value comes back, 0 included, and a text
  // without a record gives 1.
  auto image = DictionaryImage::open();
  ASSERT_TRUE(image.has_value());
  ASSERT_TRUE(image->strings_checked());
  const LegacyData lexicon{{}, NextWordStats{}, SearchIndex::build({}), *image};
  const ByteView records = image->view(kLegacyTargetFrequencies);
  std::map<std::string, std::uint32_t, std::less<>> stored;
  // A record starts with two little-endian 32-bit words, a string id at r and the value at r + 4.
  // The bound stops before a partial record.
  for (std::size_t r = 0; r + kCountRecordBytes <= records.size(); r += kCountRecordBytes) {
    const auto text = image->string(*read_u32_le(records, r));
    ASSERT_TRUE(text.has_value());
    stored.emplace(std::string(*text), *read_u32_le(records, r + 4));
  }
  ASSERT_FALSE(stored.empty());
  const auto expected = [&](std::string_view text) {
    const auto it = stored.find(text);
    return it == stored.end() ? 1u : it->second;
  };
  for (const auto& [text, value] : stored) {
    ASSERT_EQ(lexicon.legacy_target_frequency(text), value) << text;
    // Probes beside each stored text: a byte added, the last byte cut off, a byte put in front. A
    // neighbour can itself be a record, so expected() looks it up instead of assuming 1. For an
    // empty text size() - 1 wraps around and substr still returns the empty text.
    for (const std::string& near :
         {text + "\x01", text.substr(0, text.size() - 1), "\x01" + text}) {
      ASSERT_EQ(lexicon.legacy_target_frequency(near), expected(near)) << near;
    }
  }
}

TEST_F(LegacyDataLookups, ResolveEntryInsideTheSectionOnly) {
  EXPECT_EQ(lexicon().resolve_entry(6).target(), "\u1794\u17C3");
  EXPECT_EQ(lexicon().resolve_entry(0).canonical_roman(), "kar");
  EXPECT_DEATH(lexicon().resolve_entry(7),
               "dictionary image entry must resolve: Parse\\(\"dictionary image entry id out of "
               "range\"\\)");
  // Cut to 32 bits this id would be 0, a valid entry, so the range check must see the full 64-bit
  // value.
  EXPECT_DEATH(lexicon().resolve_entry(std::uint64_t{1} << 32), "entry must resolve");
}

TEST_F(LegacyDataLookups, CompareEntryRefsInRuleOrder) {
  const auto ref = [](std::uint64_t id, bool primary, bool exact, bool alias,
                      std::uint64_t grams = 0) {
    return EntryRef{id, grams, primary, exact, alias};
  };
  struct Case {
    EntryRef a, b;
    std::strong_ordering expected;
  };
  // The value less means that the first reference ranks ahead. In each flag case the losing side
  // has 9 gram hits, which shows that grams can't outweigh a flag; later cases tie on the earlier
  // rules so that the next one decides. Entries 5 and 6 agree in key and frequency, and their
  // target bytes first differ at 9E against 9F.
  const Case cases[] = {
      // Flags decide before anything of the entries.
      {ref(2, true, false, false), ref(3, false, true, true, 9), std::strong_ordering::less},
      {ref(2, false, true, false), ref(3, false, false, true, 9), std::strong_ordering::less},
      {ref(2, false, false, true), ref(3, false, false, false, 9), std::strong_ordering::less},
      // Then more gram hits.
      {ref(2, false, false, false, 3), ref(3, false, false, false, 2), std::strong_ordering::less},
      // Then the higher entry frequency (entry 3 has 300, entry 2 has 40).
      {ref(2, false, true, false), ref(3, false, true, false), std::strong_ordering::greater},
      // Then canonical_roman bytes ("Kar" before "kar").
      {ref(0, true, true, false), ref(1, true, true, false), std::strong_ordering::greater},
      // Then the target bytes.
      {ref(5, true, true, false), ref(6, true, true, false), std::strong_ordering::less},
      // Same entry, same flags and grams.
      {ref(4, false, true, false, 1), ref(4, false, true, false, 1), std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_entry_refs(c.a, c.b, lexicon()), c.expected)
        << c.a.entry_id << " vs " << c.b.entry_id;
    // Swapping the arguments must give the opposite order, or a sort using this comparison would
    // be undefined. Comparing 0 with the ordering turns less into greater and leaves equal as it
    // is.
    const auto reversed = compare_entry_refs(c.b, c.a, lexicon());
    EXPECT_EQ(reversed, 0 <=> (c.expected <=> 0));
  }
  // Flags and gram hits are equal, so the comparison has to read the entries, and id 9 is past the
  // last one, 6.
  EXPECT_DEATH(compare_entry_refs(ref(9, true, true, true), ref(0, true, true, true), lexicon()),
               "dictionary image entry must resolve");
}

// Damage after opening: every string of the image becomes invalid UTF-8.
TEST_F(LegacyDataLookups, DamagedImageListLookupsAreEmptyCountLookupsFatal) {
  // Only the string section is overwritten, so section bounds and records stay readable. The byte
  // 0xFF can't occur in valid UTF-8.
  const std::size_t data = fixture->section_offset(kStringData);
  const std::size_t length = lexicon().image.view(kStringData).size();
  std::fill_n(fixture->bytes.begin() + static_cast<std::ptrdiff_t>(data), length, std::byte{0xFF});

  EXPECT_THAT(lexicon().exact_key_entries("kar"), IsEmpty());
  EXPECT_THAT(lexicon().alias_key_entries("chnam"), IsEmpty());
  EXPECT_THAT(lexicon().targets_for_normalized_key("ka"), IsEmpty());
  EXPECT_THAT(lexicon().roman_keys_for_target(kKar), IsEmpty());
  // The frequency lookup falls back to 1, although the intact image gives 300. The corpus and tag
  // counts below report the error and end the process instead.
  EXPECT_EQ(lexicon().legacy_target_frequency(kKo), 1u);
  EXPECT_DEATH(lexicon().corpus_surface_unigram_count(kKar),
               "dictionary image corpus surface unigram count: Parse\\(\"dictionary image contains "
               "invalid UTF-8\"\\)");
  EXPECT_DEATH(lexicon().tag_unigram_count("n"), "dictionary image tag unigram count: Parse");
}

TEST_F(LegacyDataLookups, MissingFrequencyLanguageIsFatalWhenCompared) {
  // Word 4 of entry 4 becomes the none id; two equal references read it.
  const std::size_t word = fixture->section_offset(kEntries) + 4 * kEntryBytes + 16;
  std::fill_n(fixture->bytes.begin() + static_cast<std::ptrdiff_t>(word), 4, std::byte{0xFF});
  // Comparing a reference with itself leaves flags and gram hits tied, so the entry's fields have
  // to be read.
  const EntryRef r{4, 0, false, true, false};
  EXPECT_DEATH(compare_entry_refs(r, r, lexicon()), "dictionary image entry frequency_lang: Parse");
}

// ---- assembly ----

std::vector<std::string> lines_of(const std::string& text) {
  // A final newline adds no empty line, so a text whose last line is unterminated gives the same
  // result. The caller therefore checks the last character itself.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The labels stand in the order in which the steps must report. The assertions come first because
// back() needs a non-empty text and lines[i] needs seven lines; a failed ASSERT leaves only this
// helper, not the calling test.
void expect_seven_step_lines(const std::string& captured) {
  const char* labels[] = {"build_lookup_maps", "target_frequency", "sort_lookup_maps",
                          "next_word_context", "ranked_lexicon",   "search_index",
                          "assemble"};
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(captured.back(), '\n');
  const auto lines = lines_of(captured);
  ASSERT_EQ(lines.size(), 7u) << captured;
  for (std::size_t i = 0; i < 7; ++i) {
    // The whole line has to match, with no leading zeros and exactly two decimals: 12.34 passes,
    // 012.34 and 12.3 do not.
    const std::regex pattern(
        std::string("\\[ibus-startup\\] full_shared_data\\.build_legacy_data\\.") + labels[i] +
        "\\.end elapsed_ms=(0|[1-9][0-9]*)\\.[0-9]{2}");
    EXPECT_TRUE(std::regex_match(lines[i], pattern)) << lines[i];
  }
}

TEST(BuildLegacyData, SevenStepLinesAndAnIndexOverEveryKey) {
  const ImageInput input = sample_input();
  // The opened image is a view into this vector, which must outlive the image and the lexicon
  // built on it.
  auto bytes = write_dictionary_image(input);
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image.has_value());

  NextWordStats stats;
  stats.word_counts_sorted.push_back({"\u1780", 3});
  ::testing::internal::CaptureStderr();
  auto lexicon = build_legacy_data(testing_fixture::compiled_from(input.records), CorpusStats{},
                                   std::move(stats), *image);
  expect_seven_step_lines(::testing::internal::GetCapturedStderr());

  ASSERT_NE(lexicon, nullptr);
  // Unlike the image, compiled_entries keeps the "." record and the original spellings. "Kar" is
  // therefore at index 2 here but has entry id 1 in the image.
  EXPECT_EQ(lexicon->compiled_entries.size(), input.records.size());
  EXPECT_EQ(lexicon->compiled_entries[2].key, "Kar");
  EXPECT_EQ(lexicon->next_word_stats.word_counts_sorted.size(), 1u);
  // "kar" and "Kar" share a normal form: the index holds the first spelling.
  const auto hits = lexicon->search_index.search("kar");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].input_key, "kar");
  EXPECT_THAT(lexicon->exact_key_entries("kar"), ElementsAre(0, 1));
}

TEST(BuildLegacyData, EmptyLexiconStillWritesSevenLines) {
  auto bytes = write_dictionary_image(ImageInput{});
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ::testing::internal::CaptureStderr();
  auto lexicon = build_legacy_data({}, CorpusStats{}, NextWordStats{}, *image);
  expect_seven_step_lines(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(lexicon->search_index.search("kar").empty());
}

TEST(BuildLegacyData, FirstPhaseHasAnEmptyIndexAndWritesNothing) {
  const ImageInput input = sample_input();
  auto bytes = write_dictionary_image(input);
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image.has_value());
  ::testing::internal::CaptureStderr();
  // This builder takes no statistics and leaves the index empty, so searches find nothing, but
  // lookups answered from the image already work.
  auto lexicon =
      build_first_phase_legacy_data(testing_fixture::compiled_from(input.records), *image);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(lexicon->search_index.search("kar").empty());
  EXPECT_TRUE(lexicon->next_word_stats.word_counts_sorted.empty());
  EXPECT_EQ(lexicon->compiled_entries.size(), input.records.size());
  EXPECT_THAT(lexicon->targets_for_normalized_key("kar"), ElementsAre(kKar, kKar));
}

TEST(BuildLegacyData, StepLineFormat) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t nanos;
    const char* elapsed;
  };
  // 12'340'000 ns is 12.34 ms. A negative time prints as zero, large values get no thousands
  // separator, and 4'999 ns is 0.004999 ms, just below the point where rounding would give 0.01.
  const Case cases[] = {
      {0, "0.00"},
      {-5'000'000, "0.00"},
      {12'340'000, "12.34"},
      {1'234'500'000, "1234.50"},
      {3'000'000'000'000, "3000000.00"},
      {4'999, "0.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy_data_step_line("build_legacy_data.search_index", nanoseconds(c.nanos)),
              std::string("[ibus-startup] full_shared_data.build_legacy_data.search_index.end "
                          "elapsed_ms=") +
                  c.elapsed + "\n");
  }
}

}  // namespace
}  // namespace lotrevan
