// Opens arbitrary bytes as a dictionary image and runs every reader and the checker over them:
// nothing may read outside its slice, allocate from a stored count, or crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/inspect/image_check.h"

namespace {

using namespace lotrevan;

// Each key section stands beside the postings section that its lookups need. A pair left out here
// is not exercised by the key loop.
constexpr std::uint32_t kKeySections[][2] = {
    {kExactKeys, kExactPostings},
    {kAliasKeys, kAliasPostings},
    {kGramKeys, kGramPostings},
    {kLegacyRomanKeys, kLegacyRomanPostings},
    {kLegacyNormalizedKeys, kLegacyNormalizedPostings},
    {kLegacyTargetKeys, kLegacyTargetPostings},
    {kLegacyPrefixKeys, kLegacyPrefixPostings},
};

// Results are thrown away because arbitrary bytes have no right answer; only a crash or a bad
// memory access counts.
void exercise(const DictionaryImage& image) {
  const std::size_t strings = image.record_count(kStringRefs, kStringRefBytes);
  // Goes two ids past the end: with 3 strings it asks for 0 to 4. The cap of 64 keeps images with
  // many records quick.
  for (std::uint32_t id = 0; id < strings + 2 && id < 64; ++id) (void)image.string(id);
  (void)image.string(kNoneStringId);
  // An empty key, two ASCII keys and one character of three UTF-8 bytes.
  for (std::string_view key : {std::string_view(), std::string_view("a"), std::string_view("ka"),
                               std::string_view("\xE1\x9E\x80")}) {
    for (const auto& pair : kKeySections) {
      (void)image.lookup(pair[0], pair[1], key);
      (void)image.postings_strings(pair[0], pair[1], key);
    }
    for (std::uint32_t section : {kLegacyTargetFrequencies, kWordUnigrams, kCorpusWordUnigrams,
                                  kCorpusSurfaceUnigrams, kTagUnigrams}) {
      (void)image.find_u32(section, key);
    }
    for (std::uint32_t section : {kWordBigrams, kCorpusWordBigrams, kTagBigrams}) {
      (void)image.find_pair_u32(section, key, key);
    }
  }
  const std::size_t entries = image.record_count(kEntries, kEntryBytes);
  // The last id equals the record count, so one handle refers to no entry.
  for (std::uint32_t id = 0; id < entries + 1 && id < 64; ++id) {
    const EntryHandle entry{&image, id};
    for (std::uint32_t w = 0; w < 7; ++w) (void)entry.word(w);
    (void)entry.alias_run();
  }
  (void)check_image_structure(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
  // Works on the raw bytes before open_bytes() has accepted them, and with one id beyond
  // kSectionCount.
  for (std::uint32_t k = 0; k <= kSectionCount + 1; ++k) (void)DictionaryImage::section(bytes, k);
  auto image = DictionaryImage::open_bytes(bytes);
  if (image) exercise(*image);
  return 0;
}
