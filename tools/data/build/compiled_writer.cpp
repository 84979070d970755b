/*
 * Serializes lexicon records and next-word counts into byte blobs: a four-character magic, then
 * counted lists of zero-terminated texts and little-endian 32-bit numbers. Nothing is sorted or
 * merged here, so the order of the input is the order of the bytes.
 */
#include "tools/data/build/compiled_writer.h"

#include <cstdint>
#include <string_view>

#include "common/src/bytes.h"

namespace lotrevan {
namespace {

void put_bytes(std::vector<std::byte>& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<std::byte>(c));
}

// The zero byte is the only end mark, so a text with a NUL inside would shift all that a reader
// takes after it. "ka" becomes three bytes: k, a, 0.
void put_text(std::vector<std::byte>& out, std::string_view text) {
  put_bytes(out, text);
  out.push_back(std::byte{0});
}

}  // namespace

std::vector<std::byte> write_compiled_lexicon(const std::vector<LexiconRecord>& records,
                                              CompiledFormat format) {
  std::vector<std::byte> out;
  put_bytes(out, format == CompiledFormat::Rlx2 ? "RLX2" : "RLX1");
  append_u32_le(out, static_cast<std::uint32_t>(records.size()));
  for (const LexiconRecord& record : records) {
    put_text(out, record.key);
    put_text(out, record.target);
    if (format == CompiledFormat::Rlx2) {
      append_u32_le(out, record.frequency);
      put_text(out, record.tag);
    }
  }
  return out;
}

std::vector<std::byte> write_next_word_stats(const std::vector<CountEntry>& unigrams,
                                             const std::vector<PairCountEntry>& bigrams) {
  std::vector<std::byte> out;
  put_bytes(out, "NWS1");
  append_u32_le(out, static_cast<std::uint32_t>(unigrams.size()));
  for (const CountEntry& unigram : unigrams) {
    put_text(out, unigram.key);
    append_u32_le(out, unigram.count);
  }
  // The second list starts right after the first, with no offset stored, so it is reached only by
  // walking the unigrams.
  append_u32_le(out, static_cast<std::uint32_t>(bigrams.size()));
  for (const PairCountEntry& bigram : bigrams) {
    put_text(out, bigram.first);
    put_text(out, bigram.second);
    append_u32_le(out, bigram.count);
  }
  return out;
}

}  // namespace lotrevan
