#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/src/bytes.h"
#include "common/src/error.h"
#include "core/src/roman_lookup/image_records.h"

namespace lotrevan {

inline constexpr std::uint32_t kNoneStringId = 0xFFFFFFFFu;
inline constexpr std::size_t kImageHeaderBytes = 12 + 12 * kSectionCount;  // 360
inline constexpr std::uint32_t kImageVersion = 6;
inline constexpr std::string_view kImageMagic = "LDI1";

// Header errors (the directory itself is read at its fixed place).
inline constexpr std::string_view kImageTruncatedMessage =
    "dictionary image is shorter than its header";
inline constexpr std::string_view kImageMagicMessage = "dictionary image has invalid magic";
inline constexpr std::string_view kImageVersionMessage = "dictionary image has unsupported version";
inline constexpr std::string_view kImageSectionCountMessage =
    "dictionary image has unexpected section count";

// Samples of the sorted sections whose records begin with a key's string id (key, count and
// pair sections): the first eight bytes of the key of every kStride-th record, big-endian and
// zero padded, so that they order as the keys do (a tie only widens the range). A search narrows
// its range by these in one small array before it reads any key text. Derived from the image.
struct KeySamples {
  static constexpr std::size_t kStride = 16;
  std::array<std::vector<std::uint64_t>, kSectionCount> prefixes;
};

// The eight-byte sample of a key.
std::uint64_t key_sample(std::string_view key);

// A view of the image's 29 sections; owns nothing but its shared samples, copied by value.
struct DictionaryImage {
  std::array<ByteView, kSectionCount> sections{};
  // String refs and data known wholly sound (every ref in bounds, every text valid UTF-8) and
  // unchanging: the built-in image's, set by open. Lookups skip those checks while the string
  // sections are still these views; images over other bytes are checked on every read.
  ByteView checked_refs{};
  ByteView checked_data{};
  // Set by open for the built-in image (whose sections it knows sorted and sound); searches of
  // an image without them bisect the whole section.
  std::shared_ptr<const KeySamples> samples;

  // Opens the built-in image.
  static DataResult<DictionaryImage> open();
  // Opens an image held elsewhere (tests, the checker); the bytes must outlive the view.
  static DataResult<DictionaryImage> open_bytes(ByteView image);

  // Section k (1..29) of a whole image, found by its directory record.
  static DataResult<ByteView> section(ByteView image, std::uint32_t k);
  static DataResult<void> validate(const std::array<ByteView, kSectionCount>& sections);
  static DataResult<std::string_view> string_by_id(ByteView string_refs, ByteView string_data,
                                                   std::uint32_t id);
  // Absent (nullopt) when the key is not in the section; else the key's run of postings.
  static DataResult<std::optional<ByteView>> key_index_lookup(ByteView string_refs,
                                                              ByteView string_data,
                                                              ByteView key_section,
                                                              ByteView postings_section,
                                                              std::string_view key);

  ByteView view(std::uint32_t k) const { return sections[k - 1]; }
  DataResult<std::string_view> string(std::uint32_t id) const;
  DataResult<std::optional<ByteView>> lookup(std::uint32_t key_section, std::uint32_t postings,
                                             std::string_view key) const;
  // Whether the current string sections are the ones open found sound.
  bool strings_checked() const;
  std::size_t record_count(std::uint32_t k, std::size_t record_size) const {
    return view(k).size() / record_size;
  }
  // Whole records of section k, by the section's record size (bytes for the string data).
  std::size_t record_count(std::uint32_t k) const {
    return record_count(k, section_record_bytes(k));
  }

  // The postings of `key` resolved as string ids, in posting order; absent when the key is not
  // in the section. The first failed resolution is the whole result.
  DataResult<std::optional<std::vector<std::string_view>>> postings_strings(
      std::uint32_t key_section, std::uint32_t postings, std::string_view key) const;
  // The count stored for `key` in a section of CountRecords; 0 when absent.
  DataResult<std::uint32_t> find_u32(std::uint32_t section, std::string_view key) const;
  // The count stored for (first, second) in a section of PairCountRecords; 0 when absent.
  DataResult<std::uint32_t> find_pair_u32(std::uint32_t section, std::string_view first,
                                          std::string_view second) const;
};

// One entry of the entries section.
// Borrows the image view of the lexicon that made it.
struct EntryHandle {
  const DictionaryImage* image = nullptr;
  std::uint32_t entry_id = 0;

  // Required fields: a read error stops the program.
  std::string_view target() const;
  std::string_view canonical_roman() const;
  std::string_view normalized_key() const;
  std::uint32_t frequency() const;
  std::string_view frequency_lang() const;
  // Optional tag fields: nullopt for the none id.
  std::optional<std::string_view> first_tag() const;
  std::optional<std::string_view> last_tag() const;
  // The entry's alias keys, in stored order; a read error stops the program.
  std::vector<std::string_view> alias_keys() const;
  // The same into `keys`, reusing its storage.
  void alias_keys_into(std::vector<std::string_view>& keys) const;
  // Word w (0..6) of the entry's record.
  DataResult<std::uint32_t> word(std::uint32_t w) const;
  // What candidate scoring reads of the entry, from one read of its record: its three required
  // texts, its frequency, its tags (nullopt for the none id) and its alias keys into
  // `alias_keys`. The same values and the same read errors as the accessors one by one.
  struct Fields {
    std::string_view target;
    std::string_view canonical_roman;
    std::string_view normalized_key;
    std::uint32_t frequency = 0;
    std::optional<std::string_view> first_tag;
    std::optional<std::string_view> last_tag;
  };
  void read_fields(Fields& fields, std::vector<std::string_view>& alias_keys) const;
  // The entry's run of alias string ids in the entry alias postings section.
  DataResult<ByteView> alias_run() const;
};

}  // namespace lotrevan
