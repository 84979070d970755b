/*
 * Checks how a dictionary image is opened, validated and searched. Images come from the writer,
 * from the built-in data or, for damaged input, from sections laid out by hand as little-endian
 * words. Lookups go from a key record through its string to a run of postings, and an entry handle
 * then reads the record that a posting names. Errors are returned to the caller up to the entry
 * accessors, which end the process instead. The longer tests compare the quick reading of strings
 * known to be sound with the fully checked reading of the same bytes.
 */
#include "core/src/roman_lookup/dictionary_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/roman_lookup/builtin_data.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan {
namespace {

// The records cover the awkward cases: a key whose normalized form is empty, keys that are
// prefixes of others, one key with two targets, and two keys that differ only in case.
std::vector<std::byte> small_image() {
  ImageInput input;
  input.records = {
      {".", "\u17D4", 5, "km"},
      {"a", "\u17A2", 1, "km"},
      {"aa", "\u17A2\u17B6", 3, "km"},
      {"aab", "\u17A2\u17B6\u1794", 7, "km"},
      {"aab", "\u17A2\u17B6\u1794\u17CB", 4, "km"},
      {"Barbados", "\u1794\u17B6", 2, "km"},
      {"barbados", "\u1794\u17B6", 2, "km"},
  };
  // Tags are attached by target text, not by roman key; here the first tag is set and the last one
  // is missing on purpose.
  input.entry_tags["\u17A2\u17B6"] = {"NN", std::nullopt};
  return write_dictionary_image(input);
}

// Writes the lowest byte first whatever the host's byte order is. The four bytes must already
// exist, as nothing here grows the vector or checks the position.
void put_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::vector<std::byte> u32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::byte> bytes(values.size() * 4);
  std::size_t at = 0;
  for (auto v : values) put_u32(bytes, (at++) * 4, v);
  return bytes;
}

std::string message(const LexiconDataError& error) { return error.message; }

TEST(DictionaryImage, OpensWriterImageAndFindsWholeKeysOnly) {
  const auto bytes = small_image();
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image) << image.error().message;

  // "aab" holds both of its entries; "aa" is a key of its own.
  auto run = image->lookup(kExactKeys, kExactPostings, "aab");
  // A lookup has two layers: the outer one fails on a damaged image, the inner one is empty when
  // the key is absent. Both have to be tested before the run is used.
  ASSERT_TRUE(run && *run);
  ASSERT_EQ(posting_count(**run), 2u);
  EXPECT_EQ(EntryHandle(&*image, posting_at(**run, 0)).target(), "\u17A2\u17B6\u1794");
  EXPECT_EQ(EntryHandle(&*image, posting_at(**run, 1)).target(), "\u17A2\u17B6\u1794\u17CB");
  auto aa = image->lookup(kExactKeys, kExactPostings, "aa");
  ASSERT_TRUE(aa && *aa);
  EXPECT_EQ(posting_count(**aa), 1u);
  // The absent keys are a longer one, one that sorts between existing keys, one in another case
  // and the empty text. Each must be a clean miss and not an error.
  for (std::string_view absent : {"aabb", "ab", "AAB", ""}) {
    auto none = image->lookup(kExactKeys, kExactPostings, absent);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << absent;
  }
  // Legacy roman keys keep the spelling: two distinct keys.
  for (std::string_view key : {"Barbados", "barbados"}) {
    auto targets = image->postings_strings(kLegacyRomanKeys, kLegacyRomanPostings, key);
    ASSERT_TRUE(targets && *targets) << key;
    EXPECT_EQ(**targets, std::vector<std::string_view>{"\u1794\u17B6"});
  }
  // The empty text is an ordinary key: the full stop's normalized form.
  auto stop = image->postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings, "");
  ASSERT_TRUE(stop && *stop);
  EXPECT_EQ(**stop, std::vector<std::string_view>{"\u17D4"});
}

TEST(DictionaryImage, EntryAccessorsReadTheRecord) {
  const auto bytes = small_image();
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image);
  // Entry 0 is "a" (the full stop has no entry); "aa" comes next in key order.
  const EntryHandle a{&*image, 0};
  EXPECT_EQ(a.canonical_roman(), "a");
  EXPECT_EQ(a.normalized_key(), "a");
  EXPECT_EQ(a.frequency(), 1u);
  EXPECT_EQ(a.frequency_lang(), "km");
  EXPECT_EQ(a.first_tag(), std::nullopt);
  EXPECT_TRUE(a.alias_keys().empty());
  const EntryHandle aa{&*image, 1};
  EXPECT_EQ(aa.canonical_roman(), "aa");
  EXPECT_EQ(aa.first_tag(), std::optional<std::string_view>("NN"));
  EXPECT_EQ(aa.last_tag(), std::nullopt);
  // "aab" takes ids 2 and 3, one for each target, so "Barbados" is entry 4. Its canonical form
  // keeps the capital while the normalized key does not.
  const EntryHandle barbados{&*image, 4};
  EXPECT_EQ(barbados.canonical_roman(), "Barbados");
  EXPECT_EQ(barbados.normalized_key(), "barbados");

  const auto entries = static_cast<std::uint32_t>(image->record_count(kEntries, kEntryBytes));
  // The last valid id is one below the count, and its word 6 must still lie inside the section.
  // The next id starts exactly at the section's end, so even its word 0 cannot be read.
  EXPECT_TRUE(EntryHandle(&*image, entries - 1).word(6));
  auto past = EntryHandle(&*image, entries).word(0);
  ASSERT_FALSE(past);
  EXPECT_EQ(message(past.error()), "dictionary image payload is truncated");
}

TEST(DictionaryImageDeathTest, RequiredFieldReadErrorsAreFatal) {
  const auto bytes = small_image();
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image);
  const auto entries = static_cast<std::uint32_t>(image->record_count(kEntries, kEntryBytes));
  const EntryHandle past{&*image, entries};
  // The accessors return plain values and have no way to hand back an error, so a failed read ends
  // the process with the name of the field in the message.
  EXPECT_DEATH(
      past.target(),
      "dictionary image entry target: Parse\\(\"dictionary image payload is truncated\"\\)");
  EXPECT_DEATH(past.frequency(), "dictionary image entry frequency: Parse");
  // Aliases are found through the entry's id and not through its record, hence the different
  // message.
  EXPECT_DEATH(past.alias_keys(),
               "dictionary image entry alias_keys: Parse\\(\"dictionary image entry alias id out "
               "of range\"\\)");
  EntryHandle::Fields fields;
  std::vector<std::string_view> aliases;
  // The combined read stops at its first failing field, which is the target.
  EXPECT_DEATH(past.read_fields(fields, aliases), "dictionary image entry target: Parse");
}

// One read of the record gives what the accessors give, from images whose strings are known
// sound (the built-in image; the small image, which holds tags, marked so) and from the same
// bytes opened unchecked.
TEST(DictionaryImage, EntryFieldsReadAtOnceMatchTheAccessors) {
  auto fast = DictionaryImage::open();
  auto checked = DictionaryImage::open_bytes(builtin_dictionary_image());
  const auto small_bytes = small_image();
  auto small = DictionaryImage::open_bytes(small_bytes);
  ASSERT_TRUE(fast && checked && small);
  // Recording the current string views as checked ones is what makes the copy count as sound. The
  // original stays unmarked, so the same bytes are read both ways.
  DictionaryImage small_sound = *small;
  small_sound.checked_refs = small_sound.view(kStringRefs);
  small_sound.checked_data = small_sound.view(kStringData);
  ASSERT_TRUE(small_sound.strings_checked());
  EntryHandle::Fields fields;
  // The old content shows that the combined read replaces the list and does not append to it.
  std::vector<std::string_view> aliases{"stale"};
  std::size_t with_aliases = 0;
  std::size_t with_tags = 0;
  for (const DictionaryImage* image : {&*fast, &*checked, &small_sound, &*small}) {
    const auto entries = static_cast<std::uint32_t>(image->record_count(kEntries, kEntryBytes));
    std::vector<std::uint32_t> ids;
    // Large images are sampled at every 61st entry, while images of up to 1000 entries are read in
    // full. The last entry is added separately because the step may jump over it.
    for (std::uint32_t id = 0; id<entries; id += entries> 1000 ? 61 : 1) ids.push_back(id);
    ids.push_back(entries - 1);
    for (const std::uint32_t id : ids) {
      const EntryHandle entry{image, id};
      entry.read_fields(fields, aliases);
      ASSERT_EQ(fields.target, entry.target()) << id;
      ASSERT_EQ(fields.canonical_roman, entry.canonical_roman()) << id;
      ASSERT_EQ(fields.normalized_key, entry.normalized_key()) << id;
      ASSERT_EQ(fields.frequency, entry.frequency()) << id;
      ASSERT_EQ(fields.first_tag, entry.first_tag()) << id;
      ASSERT_EQ(fields.last_tag, entry.last_tag()) << id;
      ASSERT_EQ(aliases, entry.alias_keys()) << id;
      with_aliases += !aliases.empty();
      with_tags += fields.first_tag.has_value() || fields.last_tag.has_value();
    }
  }
  // The sample reaches entries with alias keys and with tags.
  EXPECT_GT(with_aliases, 0u);
  EXPECT_GT(with_tags, 0u);
}

TEST(DictionaryImage, HeaderAndDirectoryErrors) {
  const auto good = small_image();
  struct Case {
    std::string name;
    std::size_t at;
    std::uint32_t value;
    std::string expected;
  };
  // The header holds the magic, version and section count in its first 12 bytes, followed by
  // directory records of 12 bytes. Section 29 is the record at index 28, and its length stands 8
  // bytes into it: 12 + 336 + 8 = 356.
  const Case cases[] = {
      {"magic", 0, 0x32494C44 /* "DLI2" */, "dictionary image has invalid magic"},
      {"version", 4, 5, "dictionary image has unsupported version"},
      {"section count", 8, 28, "dictionary image has unexpected section count"},
      // Length of section 29 one byte past the end.
      {"last section", 12 + 12 * 28 + 8, 0, "dictionary image section is out of bounds"},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    std::uint32_t value = c.value;
    // The table's 0 is not used here. The real length is read and raised by one, which is enough
    // to cross the end of the image because this section is the last.
    if (c.name == "last section") value = *read_u32_le(bytes, c.at) + 1;
    put_u32(bytes, c.at, value);
    auto image = DictionaryImage::open_bytes(bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(message(image.error()), c.expected) << c.name;
  }
  // The last section ends exactly at the image's end: accepted.
  EXPECT_TRUE(DictionaryImage::section(good, kSectionCount));
  auto shorter = std::vector<std::byte>(good.begin(), good.begin() + kImageHeaderBytes - 1);
  auto image = DictionaryImage::open_bytes(shorter);
  ASSERT_FALSE(image);
  EXPECT_EQ(message(image.error()), "dictionary image is shorter than its header");
  EXPECT_EQ(image.error().kind, LexiconDataError::Kind::Parse);
  // Section numbers run from 1 to 29, so these are the nearest values outside the range on either
  // side.
  for (std::uint32_t k : {0u, 30u}) {
    auto section = DictionaryImage::section(good, k);
    ASSERT_FALSE(section);
    EXPECT_EQ(message(section.error()), "dictionary image missing section " + std::to_string(k));
  }
}

TEST(DictionaryImage, ValidateChecksInListedOrder) {
  const std::vector<std::byte> nine(9), sixteen(16), seven(7);
  // Leaves all sections empty except the composer nodes, the one section that has to hold
  // something. Section k is stored at index k - 1.
  std::array<ByteView, kSectionCount> sections{};
  sections[kComposerNodes - 1] = sixteen;
  EXPECT_TRUE(DictionaryImage::validate(sections));
  // Partial string refs beat the empty composer nodes.
  auto broken = sections;
  // Two sections are wrong at once, so the message shows which check runs first. Nine bytes are
  // one more than a string ref of 8.
  broken[kStringRefs - 1] = nine;
  broken[kComposerNodes - 1] = {};
  EXPECT_EQ(message(DictionaryImage::validate(broken).error()),
            "dictionary image string refs section has partial record");
  struct Case {
    std::uint32_t section;
    std::string expected;
  };
  // Seven bytes cannot be a whole number of records made of 4-byte words. The postings sections
  // share one message that does not say which of them is wrong.
  const Case cases[] = {
      {kEntries, "dictionary image entries section has partial record"},
      {kLegacyTargetFrequencies,
       "dictionary image legacy target frequencies section has partial record"},
      {kComposerEdges, "dictionary image composer edges section has partial record"},
      {kEntryAliasPostings, "dictionary image postings section has partial record"},
      {kGramPostings, "dictionary image postings section has partial record"},
  };
  for (const auto& c : cases) {
    auto one = sections;
    one[c.section - 1] = seven;
    auto result = DictionaryImage::validate(one);
    ASSERT_FALSE(result) << c.section;
    EXPECT_EQ(message(result.error()), c.expected);
  }
  // String data has no size rule.
  auto data = sections;
  data[kStringData - 1] = seven;
  EXPECT_TRUE(DictionaryImage::validate(data));
  auto empty = sections;
  empty[kComposerNodes - 1] = {};
  EXPECT_EQ(message(DictionaryImage::validate(empty).error()),
            "dictionary image composer nodes section is empty");
}

TEST(DictionaryImage, StringById) {
  // Strings: 0 "ab", 1 "" , 2 invalid UTF-8, 3 past the data.
  const std::vector<std::byte> refs = u32s({0, 2, 2, 0, 2, 1, 2, 9});
  const std::vector<std::byte> data = {std::byte{'a'}, std::byte{'b'}, std::byte{0xFF}};
  EXPECT_EQ(*DictionaryImage::string_by_id(refs, data, 0), "ab");
  EXPECT_EQ(*DictionaryImage::string_by_id(refs, data, 1), "");
  struct Case {
    std::uint32_t id;
    std::string expected;
  };
  // The large id tests the range check where id times 8 no longer fits in 32 bits. The sentinel is
  // also out of range but must be reported as a missing string, so it needs its own check first.
  const Case cases[] = {
      {2, "dictionary image contains invalid UTF-8"},
      {3, "dictionary image section is out of bounds"},
      {4, "dictionary image string id out of range"},
      {0x7FFFFFFF, "dictionary image string id out of range"},
      {kNoneStringId, "dictionary image missing-string sentinel used as required string"},
  };
  for (const auto& c : cases) {
    auto text = DictionaryImage::string_by_id(refs, data, c.id);
    ASSERT_FALSE(text) << c.id;
    EXPECT_EQ(message(text.error()), c.expected);
  }
}

TEST(DictionaryImage, KeyIndexLookupEdges) {
  // Strings: 0 "b", 1 "d", 2 "f".
  const std::vector<std::byte> refs = u32s({0, 1, 1, 1, 2, 1});
  const std::vector<std::byte> data = {std::byte{'b'}, std::byte{'d'}, std::byte{'f'}};
  // "b": postings 0..2; "d": count 0; "f": run past the postings.
  const std::vector<std::byte> keys = u32s({0, 0, 2, 1, 2, 0, 2, 2, 5});
  const std::vector<std::byte> postings = u32s({10, 11, 12});
  auto b = DictionaryImage::key_index_lookup(refs, data, keys, postings, "b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(posting_count(**b), 2u);
  EXPECT_EQ(posting_at(**b, 1), 11u);
  auto d = DictionaryImage::key_index_lookup(refs, data, keys, postings, "d");
  ASSERT_TRUE(d && *d);
  // A key with a count of 0 is found and has an empty run, which differs from a key that is
  // absent.
  EXPECT_TRUE((*d)->empty());
  // These fall before, between and after the stored keys; "bb" also shows that a stored key that
  // is only a prefix does not match.
  for (std::string_view key : {"a", "c", "e", "g", "bb", ""}) {
    auto absent = DictionaryImage::key_index_lookup(refs, data, keys, postings, key);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent) << key;
  }
  // The key itself is found, and only then does its run turn out to pass the end, so the result is
  // an error and not a miss.
  auto f = DictionaryImage::key_index_lookup(refs, data, keys, postings, "f");
  ASSERT_FALSE(f);
  EXPECT_EQ(message(f.error()), "dictionary image section is out of bounds");
  // A section of fewer than 12 bytes holds no key.
  const ByteView short_keys = ByteView(keys).first(11);
  auto none = DictionaryImage::key_index_lookup(refs, data, short_keys, postings, "b");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A bad string id met by the search is returned unchanged.
  const std::vector<std::byte> bad_keys = u32s({7, 0, 0});
  auto bad = DictionaryImage::key_index_lookup(refs, data, bad_keys, postings, "b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()), "dictionary image string id out of range");
}

TEST(DictionaryImage, CountLookups) {
  ImageInput input;
  input.records = {{"ka", "\u1780", 1, "km"}};
  // The words are given out of order, and each must still be found after writing.
  input.corpus_word_unigrams = {{"b", 4}, {"a", 3}, {"c", 0}};
  input.tag_bigrams = {{"NN", "VB", 9}, {"VB", "NN", 2}};
  const auto bytes = write_dictionary_image(input);
  auto image = DictionaryImage::open_bytes(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image->find_u32(kCorpusWordUnigrams, "a"), 3u);
  EXPECT_EQ(*image->find_u32(kCorpusWordUnigrams, "b"), 4u);
  // An absent word counts 0 and is no error, so callers need no separate test for it.
  EXPECT_EQ(*image->find_u32(kCorpusWordUnigrams, "d"), 0u);
  // The pair is ordered: NN, VB gives 9 and VB, NN gives 2.
  EXPECT_EQ(*image->find_pair_u32(kTagBigrams, "NN", "VB"), 9u);
  EXPECT_EQ(*image->find_pair_u32(kTagBigrams, "VB", "NN"), 2u);
  EXPECT_EQ(*image->find_pair_u32(kTagBigrams, "NN", "NN"), 0u);
  // The input sets no word unigrams; the writer derives this count from the lexicon record.
  EXPECT_EQ(*image->find_u32(kWordUnigrams, "\u1780"), 1u);
}

// The built-in image skips the per-read checks of its sound string sections; every lookup must
// answer as the fully checked view of the same bytes does.
TEST(DictionaryImage, BuiltInImageLookupsMatchTheCheckedForm) {
  auto fast = DictionaryImage::open();
  auto checked = DictionaryImage::open_bytes(builtin_dictionary_image());
  ASSERT_TRUE(fast && checked);
  ASSERT_TRUE(fast->strings_checked());
  ASSERT_FALSE(checked->strings_checked());

  const auto same_string = [&](std::uint32_t id) {
    auto a = fast->string(id);
    // Both forms must agree on failure as well as on text, down to the message.
    auto b = checked->string(id);
    ASSERT_EQ(a.has_value(), b.has_value()) << id;
    if (a) {
      EXPECT_EQ(*a, *b);
    } else {
      EXPECT_EQ(message(a.error()), message(b.error()));
    }
  };
  const std::size_t strings = fast->record_count(kStringRefs, kStringRefBytes);
  for (std::uint32_t id = 0; id < strings; id += 97) same_string(id);
  // The count itself is the first id out of range, and the sentinel has a message of its own, so
  // both error paths are compared.
  same_string(static_cast<std::uint32_t>(strings));
  same_string(kNoneStringId);

  // The built-in image's searches narrow by key samples; the checked form bisects whole sections.
  // Records on both sides of a sample, keys past either end and keys sharing a sample's eight
  // bytes must be found alike.
  ASSERT_TRUE(fast->samples);
  for (auto [keys, postings] : {std::pair{kExactKeys, kExactPostings},
                                {kAliasKeys, kAliasPostings},
                                {kGramKeys, kGramPostings},
                                {kLegacyRomanKeys, kLegacyRomanPostings},
                                {kLegacyNormalizedKeys, kLegacyNormalizedPostings},
                                {kLegacyTargetKeys, kLegacyTargetPostings}}) {
    const std::size_t count = fast->record_count(keys, kKeyRecordBytes);
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < count; r += 53) rows.push_back(r);
    // Visits the rows around every 23rd sample. The bound keeps r + 1 inside the section, and the
    // start at one stride keeps r - 1 from going below zero.
    for (std::size_t r = KeySamples::kStride; r + 1 < count; r += 23 * KeySamples::kStride) {
      rows.insert(rows.end(), {r - 1, r, r + 1});
    }
    // Relies on the section holding at least one key, since 0 - 1 would wrap round.
    rows.push_back(count - 1);
    for (const std::size_t r : rows) {
      const std::string key(*checked->string(*read_u32_le(fast->view(keys), r * kKeyRecordBytes)));
      // Each row tries the key itself, a longer text, its first half, the empty text and a text
      // above the letters. Some of these may exist as keys, so the test only demands that both
      // forms agree.
      for (const std::string& probe : {key, key + "q", key.substr(0, key.size() / 2), std::string(),
                                       std::string("\x7f\x7f")}) {
        auto a = fast->lookup(keys, postings, probe);
        auto b = checked->lookup(keys, postings, probe);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->has_value(), b->has_value()) << probe;
        if (*a) {
          // Both images view the same built-in bytes, so equal runs must also have the same
          // address, which is stricter than equal content.
          EXPECT_EQ((*a)->data(), (*b)->data());
          EXPECT_EQ((*a)->size(), (*b)->size());
        }
      }
    }
  }

  for (std::uint32_t section :
       {kLegacyTargetFrequencies, kWordUnigrams, kCorpusWordUnigrams, kCorpusSurfaceUnigrams}) {
    const std::size_t count = fast->record_count(section, kCountRecordBytes);
    for (std::size_t r = 0; r < count; r += 41) {
      const std::string key(
          *checked->string(*read_u32_le(fast->view(section), r * kCountRecordBytes)));
      // The added vowel usually makes a word that is not stored, so the zero answer is compared
      // along with the stored counts.
      for (const std::string& probe : {key, key + "\u17B6"}) {
        EXPECT_EQ(*fast->find_u32(section, probe), *checked->find_u32(section, probe)) << probe;
      }
    }
  }
  for (std::uint32_t section : {kWordBigrams, kCorpusWordBigrams, kTagBigrams}) {
    const ByteView records = fast->view(section);
    const std::size_t count = records.size() / kPairRecordBytes;
    for (std::size_t r = 0; r < count; r += 41) {
      const std::string first(*checked->string(*read_u32_le(records, r * kPairRecordBytes)));
      const std::string second(*checked->string(*read_u32_le(records, r * kPairRecordBytes + 4)));
      // Besides the stored order, the swapped pair and a doubled first word are tried, which reach
      // neighbouring records or miss.
      for (const auto& [x, y] : {std::pair{first, second}, {second, first}, {first, first}}) {
        EXPECT_EQ(*fast->find_pair_u32(section, x, y), *checked->find_pair_u32(section, x, y));
      }
    }
  }

  // Other string bytes in place of the built-in ones are checked again.
  static const std::byte kBad[] = {std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
                                   std::byte{0xFF}};
  // The copy still remembers the built-in string views as checked, but its sections now point
  // elsewhere. Soundness is judged by comparing the two, so the invalid bytes are found again
  // instead of being trusted.
  DictionaryImage damaged = *fast;
  const std::vector<std::byte> refs = u32s({0, 4});
  damaged.sections[kStringRefs - 1] = refs;
  damaged.sections[kStringData - 1] = kBad;
  EXPECT_FALSE(damaged.strings_checked());
  auto bad = damaged.string(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()), "dictionary image contains invalid UTF-8");
}

}  // namespace
}  // namespace lotrevan
