/*
 * Opens a binary dictionary image, slices it into numbered sections and answers searches over them
 * without copying the text. A search bisects records sorted by key; a record's string id leads
 * through the string refs to the string data, and a key's posting run leads on to further ids.
 * Opening the built-in image also records which string sections were fully checked and samples the
 * sorted keys, and later searches use both to skip checks and narrow their range. An image opened
 * from other bytes takes the same searches with full checks on every string. The texts handed out
 * are views, so the image bytes must outlive them.
 */
#include "core/src/roman_lookup/dictionary_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/builtin_data.h"

namespace lotrevan {

namespace {

constexpr std::string_view kOutOfBounds = "dictionary image section is out of bounds";
constexpr std::string_view kTruncated = "dictionary image payload is truncated";

// Ties a section to the name that validate() puts in its partial-record message.
struct RecordRule {
  std::string_view name;
  std::uint32_t section;
};

// Sections made of fixed-size records. kStringData is left out because it is plain text addressed
// by byte offset, with no record size to divide by.
constexpr RecordRule kRecordRules[] = {
    {"string refs", kStringRefs},
    {"entries", kEntries},
    {"exact keys", kExactKeys},
    {"alias keys", kAliasKeys},
    {"gram keys", kGramKeys},
    {"legacy roman keys", kLegacyRomanKeys},
    {"legacy normalized keys", kLegacyNormalizedKeys},
    {"legacy target keys", kLegacyTargetKeys},
    {"legacy prefix keys", kLegacyPrefixKeys},
    {"legacy target frequencies", kLegacyTargetFrequencies},
    {"entry alias refs", kEntryAliasRefs},
    {"word unigrams", kWordUnigrams},
    {"word bigrams", kWordBigrams},
    {"corpus word unigrams", kCorpusWordUnigrams},
    {"corpus word bigrams", kCorpusWordBigrams},
    {"corpus surface unigrams", kCorpusSurfaceUnigrams},
    {"tag unigrams", kTagUnigrams},
    {"tag bigrams", kTagBigrams},
    {"composer nodes", kComposerNodes},
    {"composer edges", kComposerEdges},
};

constexpr std::uint32_t kPostingSections[] = {kExactPostings,
                                              kAliasPostings,
                                              kGramPostings,
                                              kLegacyRomanPostings,
                                              kLegacyNormalizedPostings,
                                              kLegacyTargetPostings,
                                              kLegacyPrefixPostings,
                                              kEntryAliasPostings};

// Reads a u32 the caller has already bounded.
inline std::uint32_t u32_at(ByteView bytes, std::size_t offset) {
  return load_u32_le(bytes.data() + offset);
}

// Romanized keys are ASCII: test that first, inline, and leave the rest to the full validator.
inline bool valid_text(std::string_view text) {
  // One top bit per byte: a byte of 0x80 or more is not ASCII. The words are only ORed and masked,
  // so the machine's byte order does not matter.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t high = 0;
  if (n >= 8) {
    // Whole words, then the last eight bytes again (overlapping, still inside the text).
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      high |= word;
    }
    // With n = 11 the loop reads bytes 0 to 7 and this reads bytes 3 to 10, so the three left over
    // are covered without a byte loop.
    std::uint64_t last;
    std::memcpy(&last, p + n - 8, 8);
    high |= last;
  } else {
    // Short texts gather in the lowest byte, which the mask covers too. An empty text leaves
    // `high` at 0 and counts as valid.
    for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  }
  return (high & kHighBits) == 0 || is_valid_utf8(text);
}

// Outcome of resolving a string id, cheap enough to return on every probe; string_error() turns it
// into a message once a search gives up.
enum class StringFault { None, Sentinel, OutOfRange, OutOfBounds, InvalidUtf8 };

// The text of a string id without building an error value on the way: the binary searches
// resolve one per probe. `KnownSound`: the sections are known to have every ref in bounds and
// every text valid (the built-in image, checked when opened): only the id itself needs a test.
template <bool KnownSound>
inline StringFault resolve_string(ByteView refs, ByteView data, std::uint32_t id,
                                  std::string_view& text) {
  // Tested before the range check so that a missing string gets its own message instead of "out of
  // range".
  if (id == kNoneStringId) return StringFault::Sentinel;
  const std::uint64_t ref = static_cast<std::uint64_t>(id) * kStringRefBytes;
  if (ref + kStringRefBytes > refs.size()) return StringFault::OutOfRange;
  const std::uint32_t offset = u32_at(refs, static_cast<std::size_t>(ref));
  const std::uint32_t length = u32_at(refs, static_cast<std::size_t>(ref) + 4);
  if constexpr (!KnownSound) {
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
    // bits and pass the test.
    if (static_cast<std::uint64_t>(offset) + length > data.size()) return StringFault::OutOfBounds;
  }
  // The text is set before its UTF-8 is checked, so a caller must look at the returned fault
  // before using it.
  text = std::string_view(reinterpret_cast<const char*>(data.data()) + offset, length);
  if constexpr (KnownSound) return StringFault::None;
  return valid_text(text) ? StringFault::None : StringFault::InvalidUtf8;
}

// Whether every ref of the string sections resolves to a valid text.
bool all_strings_sound(ByteView refs, ByteView data) {
  const std::size_t count = refs.size() / kStringRefBytes;
  for (std::size_t id = 0; id < count; ++id) {
    // resolve_string() reports Sentinel for this id, which would make the whole table count as
    // unsound, so the scan ends before it.
    if (id == kNoneStringId) break;
    std::string_view text;
    if (resolve_string<false>(refs, data, static_cast<std::uint32_t>(id), text) !=
        StringFault::None) {
      return false;
    }
  }
  return true;
}

// Callers come here only with a real fault; None shares the last message just to keep the switch
// complete.
std::unexpected<LexiconDataError> string_error(StringFault fault) {
  switch (fault) {
    case StringFault::Sentinel:
      return parse_error("dictionary image missing-string sentinel used as required string");
    case StringFault::OutOfRange:
      return parse_error("dictionary image string id out of range");
    case StringFault::OutOfBounds:
      return parse_error("dictionary image section is out of bounds");
    case StringFault::InvalidUtf8:
    case StringFault::None:
      break;
  }
  return parse_error("dictionary image contains invalid UTF-8");
}

// The posting run [first, first + count) of a postings section, or out of bounds.
DataResult<ByteView> posting_run(ByteView postings, std::uint32_t first, std::uint32_t count) {
  // Widened to 64 bits so that a large `first` plus `count` cannot wrap. A run with first = 5 and
  // count = 3 covers postings 5 to 7 and needs a section of at least 8; an empty run may start
  // exactly at the end.
  const std::uint64_t end = (static_cast<std::uint64_t>(first) + count) * kPostingBytes;
  if (end > postings.size()) return parse_error(std::string(kOutOfBounds));
  return postings.subspan(static_cast<std::size_t>(first) * kPostingBytes,
                          static_cast<std::size_t>(count) * kPostingBytes);
}

}  // namespace

// Packs the first eight bytes of a key, first byte highest and zeros after a short key, so that
// comparing the integers follows the byte order of the keys: "ab" becomes 0x6162000000000000. A
// smaller sample means a smaller key, but equal samples prove nothing, since keys may differ after
// the eighth byte.
std::uint64_t key_sample(std::string_view key) {
  std::uint64_t sample = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
    sample = (sample << 8) | byte;
  }
  return sample;
}

namespace {

// Whether section k's records begin with the string id of the key they are sorted by.
bool has_keyed_records(std::uint32_t k) {
  // A section listed here must be sorted by the text of its first id, because sampled_range()
  // bisects the samples taken from it. Pair sections qualify through their first key alone.
  switch (k) {
    case kExactKeys:
    case kAliasKeys:
    case kGramKeys:
    case kLegacyRomanKeys:
    case kLegacyNormalizedKeys:
    case kLegacyTargetKeys:
    case kLegacyPrefixKeys:
    case kLegacyTargetFrequencies:
    case kWordUnigrams:
    case kWordBigrams:
    case kCorpusWordUnigrams:
    case kCorpusWordBigrams:
    case kCorpusSurfaceUnigrams:
    case kTagUnigrams:
    case kTagBigrams:
      return true;
    default:
      return false;
  }
}

// The samples of a sound image's keyed sections.
std::shared_ptr<const KeySamples> sample_keys(const DictionaryImage& image) {
  // Strings are resolved without bounds or UTF-8 checks here, so this may run only after
  // all_strings_sound() has accepted the same sections.
  auto samples = std::make_shared<KeySamples>();
  const ByteView refs = image.view(kStringRefs);
  const ByteView data = image.view(kStringData);
  for (std::uint32_t k = 1; k <= kSectionCount; ++k) {
    if (!has_keyed_records(k)) continue;
    const ByteView records = image.view(k);
    const std::size_t size = section_record_bytes(k);
    const std::size_t count = records.size() / size;
    auto& prefixes = samples->prefixes[k - 1];
    prefixes.reserve(count / KeySamples::kStride + 1);
    // Takes records 0, kStride, 2 * kStride and so on; sample i therefore stands for record i *
    // kStride, which sampled_range() relies on to turn sample positions back into records.
    for (std::size_t r = 0; r < count; r += KeySamples::kStride) {
      std::string_view key;
      if (resolve_string<true>(refs, data, u32_at(records, r * size), key) != StringFault::None) {
        return nullptr;  // a sentinel where a key should be: searches go without samples
      }
      prefixes.push_back(key_sample(key));
    }
  }
  return samples;
}

// The records [low, high) of a section of `count` records that can hold `key`, by its samples
// (null: the whole section). Records before the last sample below the key's sample are below
// the key, and records from the first sample above it are above it.
std::pair<std::size_t, std::size_t> sampled_range(const std::vector<std::uint64_t>* prefixes,
                                                  std::size_t count, std::string_view key) {
  // An empty sample list belongs to a section that is not keyed or has no records; the full range
  // is right for both.
  if (prefixes == nullptr || prefixes->empty()) return {0, count};
  const std::uint64_t sample = key_sample(key);
  // `below` is the first sample not less than the key's, `above` the first one greater. Several
  // samples may be equal when many keys share eight leading bytes, so the range can span several
  // blocks.
  const auto below = std::lower_bound(prefixes->begin(), prefixes->end(), sample);
  const auto above = std::upper_bound(below, prefixes->end(), sample);
  const auto first_block = static_cast<std::size_t>(below - prefixes->begin());
  const auto end_block = static_cast<std::size_t>(above - prefixes->begin());
  // If kStride were 16 and the samples 10, 20, 20, 30, a key sampled as 20 would give first_block
  // 1 and end_block 3, hence records [1, 48): record 0 is below the key and record 48 above it. A
  // key sampled as 5 gives [0, 0), so the search ends without a probe.
  const std::size_t low = first_block == 0 ? 0 : (first_block - 1) * KeySamples::kStride + 1;
  const std::size_t high = std::min(count, end_block * KeySamples::kStride);
  return {std::min(low, high), high};
}

const std::vector<std::uint64_t>* samples_of(const DictionaryImage& image, std::uint32_t k) {
  // Null when the image came from open_bytes() or sampling gave up; the search then covers the
  // whole section. The pointer stays good as long as the image's samples are held.
  if (!image.samples) return nullptr;
  return &image.samples->prefixes[k - 1];
}

}  // namespace

// Opens the built-in image and, if its strings prove sound, enables the unchecked searches.
// Unsound strings do not fail the call: the recorded views stay unset and faults surface when a
// search or accessor meets them.
DataResult<DictionaryImage> DictionaryImage::open() {
  auto image = open_bytes(builtin_dictionary_image());
  if (!image) return image;
  // The built-in bytes are read-only program data, so a check made once holds for the process.
  static const bool sound = all_strings_sound(image->view(kStringRefs), image->view(kStringData));
  // The string check runs once per process, but the samples are built again at each call, so
  // keeping an image costs less than reopening it. `samples` may still end up null, which searches
  // accept.
  if (sound) {
    image->checked_refs = image->view(kStringRefs);
    image->checked_data = image->view(kStringData);
    image->samples = sample_keys(*image);
  }
  return image;
}

// Checks the header, slices the sections and validates their sizes, but leaves the strings to be
// checked on use. The length test must stay first because the u32_at() reads below do no bounds
// check of their own. The result holds views into `image`.
DataResult<DictionaryImage> DictionaryImage::open_bytes(ByteView image) {
  if (image.size() < kImageHeaderBytes) return parse_error(std::string(kImageTruncatedMessage));
  if (as_text(image.first(4)) != kImageMagic) return parse_error(std::string(kImageMagicMessage));
  if (u32_at(image, 4) != kImageVersion) return parse_error(std::string(kImageVersionMessage));
  if (u32_at(image, 8) != kSectionCount) {
    return parse_error(std::string(kImageSectionCountMessage));
  }
  DictionaryImage result;
  for (std::uint32_t k = 1; k <= kSectionCount; ++k) {
    auto view = section(image, k);
    if (!view) return std::unexpected(view.error());
    result.sections[k - 1] = *view;
  }
  if (auto ok = validate(result.sections); !ok) return std::unexpected(ok.error());
  return result;
}

// Finds section k, numbered from 1, through the table after the 12-byte start of the header. Table
// records take 12 bytes with the offset at +4 and the length at +8: for k = 3 the record is at 36,
// its offset at 40 and its length at 44.
DataResult<ByteView> DictionaryImage::section(ByteView image, std::uint32_t k) {
  if (k == 0 || k > kSectionCount) {
    return parse_error("dictionary image missing section " + std::to_string(k));
  }
  const std::size_t record = 12 + 12 * static_cast<std::size_t>(k - 1);
  auto offset = read_u32_le(image, record + 4);
  auto length = read_u32_le(image, record + 8);
  if (!offset || !length) return parse_error(std::string(kImageTruncatedMessage));
  // Added in 64 bits so the sum cannot wrap. A section may end exactly at the end of the image,
  // and an empty one may start there.
  if (static_cast<std::uint64_t>(*offset) + *length > image.size()) {
    return parse_error(std::string(kOutOfBounds));
  }
  return image.subspan(*offset, *length);
}

// Refuses sections that do not hold a whole number of records. The searches get their record
// counts by division and read fields without bounds checks, so they depend on this having passed.
DataResult<void> DictionaryImage::validate(const std::array<ByteView, kSectionCount>& sections) {
  for (const auto& rule : kRecordRules) {
    if (sections[rule.section - 1].size() % section_record_bytes(rule.section) != 0) {
      return parse_error("dictionary image " + std::string(rule.name) +
                         " section has partial record");
    }
  }
  for (std::uint32_t k : kPostingSections) {
    if (sections[k - 1].size() % kPostingBytes != 0) {
      return parse_error("dictionary image postings section has partial record");
    }
  }
  // Together with the record-size test above, this guarantees at least one whole composer node.
  if (sections[kComposerNodes - 1].empty()) {
    return parse_error("dictionary image composer nodes section is empty");
  }
  return {};
}

// Resolves an id against sections passed by the caller, with every check on each call, since
// nothing is known about their contents.
DataResult<std::string_view> DictionaryImage::string_by_id(ByteView string_refs,
                                                           ByteView string_data, std::uint32_t id) {
  std::string_view text;
  const StringFault fault = resolve_string<false>(string_refs, string_data, id, text);
  if (fault != StringFault::None) return string_error(fault);
  return text;
}

// Compares the address and size of the present string sections with those open() recorded, so an
// image whose sections were swapped falls back to checked searches. Contents are not compared: the
// bytes must not change while the image is in use.
bool DictionaryImage::strings_checked() const {
  const ByteView refs = view(kStringRefs);
  const ByteView data = view(kStringData);
  return refs.data() == checked_refs.data() && refs.size() == checked_refs.size() &&
         data.data() == checked_data.data() && data.size() == checked_data.size();
}

// Even in the unchecked form, the none id and an id beyond the refs are reported as errors; only
// the text's bounds and UTF-8 go untested.
DataResult<std::string_view> DictionaryImage::string(std::uint32_t id) const {
  std::string_view text;
  const StringFault fault =
      strings_checked() ? resolve_string<true>(view(kStringRefs), view(kStringData), id, text)
                        : resolve_string<false>(view(kStringRefs), view(kStringData), id, text);
  if (fault != StringFault::None) return string_error(fault);
  return text;
}

namespace {

// compare_text's order (bytes as unsigned, then length) for the short keys of a search, compared
// in place rather than by a library call on every probe.
inline int compare_key(std::string_view stored, std::string_view key) {
  // Bytes are compared as unsigned because plain char may be signed, which would put non-ASCII
  // text before ASCII and break the bisection. When one text is a prefix of the other the shorter
  // comes first: "ab" before "abc".
  const std::size_t n = std::min(stored.size(), key.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(stored[i]);
    const auto b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return stored.size() < key.size() ? -1 : (stored.size() > key.size() ? 1 : 0);
}

template <bool KnownSound>
DataResult<std::optional<ByteView>> find_key(ByteView string_refs, ByteView string_data,
                                             ByteView key_section, ByteView postings_section,
                                             std::string_view key,
                                             const std::vector<std::uint64_t>* samples = nullptr) {
  // Bisects the half-open range [low, high), outside which no record can match. The outcome is an
  // error, an empty optional for an absent key, or the key's posting run, which may itself be
  // empty. `samples` must have been taken from this same key section.
  auto [low, high] = sampled_range(samples, key_section.size() / kKeyRecordBytes, key);
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    // Fetch both possible next probes' records while this probe resolves its string.
    __builtin_prefetch(key_section.data() + (low + (middle - low) / 2) * kKeyRecordBytes);
    // With low = 0 and high = 10 the probe is 5, and the next is record 2 or record 8; both are
    // requested. The upper address can lie one record past the range, which is harmless because a
    // prefetch does not fault.
    __builtin_prefetch(key_section.data() +
                       (middle + 1 + (high - middle - 1) / 2) * kKeyRecordBytes);
    const KeyRecord key_entry = key_record(key_section, middle);
    std::string_view stored;
    const StringFault fault =
        resolve_string<KnownSound>(string_refs, string_data, key_entry.string_id, stored);
    // Only strings on the search path are resolved, so a faulty string elsewhere in the section
    // goes unnoticed by this search.
    if (fault != StringFault::None) return string_error(fault);
    const int order = compare_key(stored, key);
    if (order > 0) {
      high = middle;
    } else if (order < 0) {
      low = middle + 1;
    } else {
      // The run is bounds-checked even when the strings are known sound, since that check says
      // nothing about posting runs.
      auto run = posting_run(postings_section, key_entry.first, key_entry.count);
      if (!run) return std::unexpected(run.error());
      return std::optional<ByteView>(*run);
    }
  }
  return std::optional<ByteView>();
}

}  // namespace

// The search over sections given by hand: every probed string is checked and no samples are used.
DataResult<std::optional<ByteView>> DictionaryImage::key_index_lookup(ByteView string_refs,
                                                                      ByteView string_data,
                                                                      ByteView key_section,
                                                                      ByteView postings_section,
                                                                      std::string_view key) {
  return find_key<false>(string_refs, string_data, key_section, postings_section, key);
}

DataResult<std::optional<ByteView>> DictionaryImage::lookup(std::uint32_t key_section,
                                                            std::uint32_t postings,
                                                            std::string_view key) const {
  // The two section numbers must belong together, such as kExactKeys with kExactPostings, because
  // the run found in the key record is cut from whichever postings section is passed.
  if (strings_checked()) {
    return find_key<true>(view(kStringRefs), view(kStringData), view(key_section), view(postings),
                          key, samples_of(*this, key_section));
  }
  return find_key<false>(view(kStringRefs), view(kStringData), view(key_section), view(postings),
                         key);
}

// Resolves a key's whole posting run to texts. An absent key gives an empty optional, while a key
// with an empty run gives an empty vector; one posting that fails to resolve fails the whole call.
DataResult<std::optional<std::vector<std::string_view>>> DictionaryImage::postings_strings(
    std::uint32_t key_section, std::uint32_t postings, std::string_view key) const {
  auto run = lookup(key_section, postings, key);
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::optional<std::vector<std::string_view>>();
  std::vector<std::string_view> texts;
  texts.reserve(posting_count(**run));
  for (std::size_t i = 0; i < posting_count(**run); ++i) {
    auto text = string(posting_at(**run, i));
    if (!text) return std::unexpected(text.error());
    texts.push_back(*text);
  }
  return std::optional<std::vector<std::string_view>>(std::move(texts));
}

namespace {

template <bool KnownSound>
DataResult<std::uint32_t> find_count(ByteView refs, ByteView data, ByteView records,
                                     std::string_view key,
                                     const std::vector<std::uint64_t>* samples = nullptr) {
  auto [low, high] = sampled_range(samples, records.size() / kCountRecordBytes, key);
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    // A count record starts with the string id of its key and holds the count at +4.
    const std::size_t record = middle * kCountRecordBytes;
    std::string_view stored;
    const StringFault fault =
        resolve_string<KnownSound>(refs, data, u32_at(records, record), stored);
    if (fault != StringFault::None) return string_error(fault);
    const int order = compare_key(stored, key);
    if (order > 0) {
      high = middle;
    } else if (order < 0) {
      low = middle + 1;
    } else {
      return u32_at(records, record + 4);
    }
  }
  // An absent key reads as 0, so callers cannot tell it from a stored count of 0.
  return 0u;
}

template <bool KnownSound>
DataResult<std::uint32_t> find_pair_count(ByteView refs, ByteView data, ByteView records,
                                          std::string_view first, std::string_view second,
                                          const std::vector<std::uint64_t>* samples = nullptr) {
  // Pairs are sorted by their first key, then the second: the samples of the first order them.
  auto [low, high] = sampled_range(samples, records.size() / kPairRecordBytes, first);
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::size_t record = middle * kPairRecordBytes;
    std::string_view stored_first, stored_second;
    StringFault fault =
        resolve_string<KnownSound>(refs, data, u32_at(records, record), stored_first);
    // The second text is resolved only if the first one was, so the earlier fault is the one
    // reported. It is resolved even when the first keys differ, so its fault also ends the search.
    if (fault == StringFault::None) {
      fault = resolve_string<KnownSound>(refs, data, u32_at(records, record + 4), stored_second);
    }
    if (fault != StringFault::None) return string_error(fault);
    int order = compare_key(stored_first, first);
    // The second key decides only between equal first keys: looking for ("a", "c") at a stored
    // ("a", "b") gives -1 and moves right.
    if (order == 0) order = compare_key(stored_second, second);
    if (order > 0) {
      high = middle;
    } else if (order < 0) {
      low = middle + 1;
    } else {
      // The count follows the two string ids, hence +8.
      return u32_at(records, record + 8);
    }
  }
  return 0u;
}

}  // namespace

DataResult<std::uint32_t> DictionaryImage::find_u32(std::uint32_t section,
                                                    std::string_view key) const {
  // The samples go only with the unchecked form, because open() takes them from the very sections
  // it found sound.
  if (strings_checked()) {
    return find_count<true>(view(kStringRefs), view(kStringData), view(section), key,
                            samples_of(*this, section));
  }
  return find_count<false>(view(kStringRefs), view(kStringData), view(section), key);
}

DataResult<std::uint32_t> DictionaryImage::find_pair_u32(std::uint32_t section,
                                                         std::string_view first,
                                                         std::string_view second) const {
  if (strings_checked()) {
    return find_pair_count<true>(view(kStringRefs), view(kStringData), view(section), first, second,
                                 samples_of(*this, section));
  }
  return find_pair_count<false>(view(kStringRefs), view(kStringData), view(section), first, second);
}

// Reads one u32 of the entry's record. The read is bounded, so an entry id past the end of the
// section gives an error.
DataResult<std::uint32_t> EntryHandle::word(std::uint32_t w) const {
  auto value = read_u32_le(image->view(kEntries), entry_word_offset(entry_id, w));
  if (!value) return parse_error(std::string(kTruncated));
  return *value;
}

namespace {

// The none id is an error here, since string() refuses it.
DataResult<std::string_view> required_text(const EntryHandle& entry, std::uint32_t w) {
  auto id = entry.word(w);
  if (!id) return std::unexpected(id.error());
  return entry.image->string(*id);
}

DataResult<std::optional<std::string_view>> optional_text(const EntryHandle& entry,
                                                          std::uint32_t w) {
  auto id = entry.word(w);
  if (!id) return std::unexpected(id.error());
  // Must come before string(), which would report the none id as a fault instead of an absent
  // text.
  if (*id == kNoneStringId) return std::optional<std::string_view>();
  auto text = entry.image->string(*id);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string_view>(*text);
}

}  // namespace

// The number given to these accessors is the field's word index in the entry record, from 0 for
// target to 6 for last_tag. read_fields() reads the same fields through entry_record(), so a
// change of layout has to reach both.
std::string_view EntryHandle::target() const {
  return require(required_text(*this, 0), "dictionary image entry target");
}
std::string_view EntryHandle::canonical_roman() const {
  return require(required_text(*this, 1), "dictionary image entry canonical_roman");
}
std::string_view EntryHandle::normalized_key() const {
  return require(required_text(*this, 2), "dictionary image entry normalized_key");
}
std::uint32_t EntryHandle::frequency() const {
  return require(word(3), "dictionary image entry frequency");
}
std::string_view EntryHandle::frequency_lang() const {
  return require(required_text(*this, 4), "dictionary image entry frequency_lang");
}
std::optional<std::string_view> EntryHandle::first_tag() const {
  return require(optional_text(*this, 5), "dictionary image entry first_tag");
}
std::optional<std::string_view> EntryHandle::last_tag() const {
  return require(optional_text(*this, 6), "dictionary image entry last_tag");
}

// Finds the entry's aliases through its own record of first posting and count. A missing record
// and a run outside the postings are reported with the same message; posting_run()'s own error is
// dropped.
DataResult<ByteView> EntryHandle::alias_run() const {
  const ByteView refs = image->view(kEntryAliasRefs);
  const std::size_t record = static_cast<std::size_t>(entry_id) * kAliasRefBytes;
  auto first = read_u32_le(refs, record);
  auto count = read_u32_le(refs, record + 4);
  if (!first || !count) return parse_error("dictionary image entry alias id out of range");
  auto run = posting_run(image->view(kEntryAliasPostings), *first, *count);
  if (!run) return parse_error("dictionary image entry alias id out of range");
  return *run;
}

std::vector<std::string_view> EntryHandle::alias_keys() const {
  std::vector<std::string_view> keys;
  alias_keys_into(keys);
  return keys;
}

// Fills all of `fields` and replaces the contents of `alias_keys`, so a caller may reuse both from
// entry to entry. The views set here point into the image bytes.
void EntryHandle::read_fields(Fields& fields, std::vector<std::string_view>& alias_keys) const {
  const ByteView entries = image->view(kEntries);
  // The test below compares this offset with the section size before subtracting, because the
  // unsigned difference would wrap for an entry id past the end.
  const std::size_t offset = entry_word_offset(entry_id, 0);
  const ByteView strings = image->view(kStringData);
  // The fast form needs the whole record and strings known sound; anything else takes the
  // accessors, which report the first fault as they always have.
  if (offset > entries.size() || entries.size() - offset < kEntryBytes ||
      !image->strings_checked()) {
    fields.target = target();
    fields.canonical_roman = canonical_roman();
    fields.normalized_key = normalized_key();
    alias_keys_into(alias_keys);
    fields.frequency = frequency();
    fields.first_tag = first_tag();
    fields.last_tag = last_tag();
    return;
  }
  const EntryRecord record = entry_record(entries, entry_id);
  const ByteView refs = image->view(kStringRefs);
  const std::size_t ref_count = refs.size() / kStringRefBytes;
  // A sound string: its id has a ref (the none id never does here). An id without one is
  // reported by the accessor that reads it.
  const auto text = [&](std::uint32_t id, std::string_view& out) {
    // On false `out` is left alone and the caller asks the checked accessor, which produces the
    // error. The offset and length need no test because strings_checked() held.
    if (id == kNoneStringId || id >= ref_count) return false;
    const StringRef ref = string_ref(refs, id);
    out = std::string_view(reinterpret_cast<const char*>(strings.data()) + ref.offset, ref.length);
    return true;
  };
  // The fields are taken in the same order as in the accessor form above, so an entry with several
  // faults reports the same one first either way.
  if (!text(record.target, fields.target)) fields.target = target();
  if (!text(record.canonical_roman, fields.canonical_roman)) {
    fields.canonical_roman = canonical_roman();
  }
  if (!text(record.normalized_key, fields.normalized_key)) {
    fields.normalized_key = normalized_key();
  }
  {
    constexpr std::string_view what = "dictionary image entry alias_keys";
    const ByteView run = require(alias_run(), what);
    // clear() keeps the vector's capacity, so reuse over many entries saves allocations.
    alias_keys.clear();
    alias_keys.reserve(posting_count(run));
    for (std::size_t i = 0; i < posting_count(run); ++i) {
      const std::uint32_t id = posting_at(run, i);
      std::string_view key;
      if (!text(id, key)) key = require(image->string(id), what);
      alias_keys.push_back(key);
    }
  }
  fields.frequency = record.frequency;
  // The first tag is handled before the last one, again to match the accessor order.
  for (const bool first : {true, false}) {
    const std::uint32_t id = first ? record.first_tag : record.last_tag;
    std::optional<std::string_view>& tag = first ? fields.first_tag : fields.last_tag;
    std::string_view found;
    if (id == kNoneStringId) {
      // Needed when `fields` is reused: otherwise the tag of an earlier entry would remain.
      tag.reset();
    } else if (text(id, found)) {
      tag = found;
    } else {
      // The none id was handled above, so what gets here is an id beyond the refs, and the
      // accessor reports it.
      tag = first ? first_tag() : last_tag();
    }
  }
}

// The same steps as the alias part of read_fields(), but with each id resolved through string();
// the two must give the same keys in the same posting order.
void EntryHandle::alias_keys_into(std::vector<std::string_view>& keys) const {
  constexpr std::string_view what = "dictionary image entry alias_keys";
  const ByteView run = require(alias_run(), what);
  keys.clear();
  keys.reserve(posting_count(run));
  for (std::size_t i = 0; i < posting_count(run); ++i) {
    keys.push_back(require(image->string(posting_at(run, i)), what));
  }
}

}  // namespace lotrevan
