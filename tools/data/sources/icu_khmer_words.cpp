// Prints every word of ICU's Khmer word-break dictionary, one a line (UTF-8), in trie order.
// Built by run.sh with g++ and pkg-config icu-uc; not part of the CMake build.
#include <unicode/bytestrie.h>
#include <unicode/udata.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Layout of the dictionary header (ICU's dictionarydata.h): eight int32 indexes.
constexpr int kStringTrieOffset = 0;
constexpr int kTrieType = 4;
constexpr int kTransform = 5;
constexpr int32_t kTrieTypeMask = 7;
constexpr int32_t kTrieTypeBytes = 0;
constexpr int32_t kTransformTypeMask = 0x7f000000;
constexpr int32_t kTransformTypeOffset = 0x01000000;
constexpr int32_t kTransformOffsetMask = 0x001fffff;

UChar32 byte_to_char(uint8_t b, int32_t delta) {
  if (b == 0xFE) return 0x200C;
  if (b == 0xFF) return 0x200D;
  return delta + b;
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  UDataMemory* data = udata_open("icudt72l-brkitr", "dict", "khmerdict", &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "udata_open: %s\n", u_errorName(status));
    return 1;
  }
  const auto* bytes = static_cast<const uint8_t*>(udata_getMemory(data));
  const auto* indexes = reinterpret_cast<const int32_t*>(bytes);
  if ((indexes[kTrieType] & kTrieTypeMask) != kTrieTypeBytes ||
      (indexes[kTransform] & kTransformTypeMask) != kTransformTypeOffset) {
    std::fprintf(stderr, "unexpected dictionary type\n");
    return 1;
  }
  const int32_t delta = indexes[kTransform] & kTransformOffsetMask;
  icu::BytesTrie::Iterator it(bytes + indexes[kStringTrieOffset], 0, status);
  long count = 0;
  while (U_SUCCESS(status) && it.next(status)) {
    const icu::StringPiece piece = it.getString();
    icu::UnicodeString word;
    for (int32_t i = 0; i < piece.length(); ++i) {
      word.append(byte_to_char(static_cast<uint8_t>(piece.data()[i]), delta));
    }
    std::string out;
    word.toUTF8String(out);
    std::printf("%s\n", out.c_str());
    ++count;
  }
  udata_close(data);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "iterator: %s\n", u_errorName(status));
    return 1;
  }
  std::fprintf(stderr, "icu khmer words: %ld\n", count);
  return 0;
}
