/*
 * Supplies the writer input that the image tests share, and reads or patches 32-bit words in the
 * finished image. The offsets build on each other: section_offset looks a section up in the table,
 * field_at adds record and word, and get_u32 or set_u32 acts on that position. Positions must lie
 * inside the image.
 */
#pragma once

// A small image made by the writer, with helpers to find and change its bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/src/bytes.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan::testing {

// The records cover edge cases: a key that gives no entry, ka in two spellings with three targets,
// U+1780 under two keys, and a target of two words. Tests name entries by number, so moving or
// adding a record shifts what they expect.
inline ImageInput sample_input() {
  ImageInput input;
  input.records = {
      {".", "\u17D4", 50, "km"},
      {"aaa", "\u17A2\u17B6", 4, "km"},
      {"chhnam", "\u1786\u17D2\u1793\u17B6\u17C6", 30, "km"},
      {"hello", "\u179F\u17BD\u179F\u17D2\u178F\u17B8", 8, "km"},
      {"ka", "\u1781", 5, "km"},
      {"Ka", "\u1780", 9, "km"},
      {"ka", "\u1782", 5, "km"},
      {"kaaa", "\u1780", 2, "km"},
      {"Kat", "\u1782\u17B6\u178F\u17CB", 3, "km"},
      {"nham bay", "\u1789\u17C9\u17B6\u17C6 \u1794\u17B6\u1799", 6, "km"},
  };
  input.corpus_word_unigrams = {{"\u1781", 10}, {"\u1794\u17B6\u1799", 7}};
  input.corpus_word_bigrams = {{"\u1789\u17C9\u17B6\u17C6", "\u1794\u17B6\u1799", 3}};
  input.corpus_surface_unigrams = {{"\u1782", 12}, {"\u1781", 1}};
  input.tag_unigrams = {{"VB", 3}, {"NN", 5}};
  input.tag_bigrams = {{"VB", "NN", 2}};
  input.entry_tags["\u1781"] = {"NN", "NN"};
  return input;
}

inline std::size_t section_offset(const std::vector<std::byte>& image, std::uint32_t k) {
  // The section table starts at byte 12 with 12 bytes per section, numbered from 1: word 1 is the
  // offset, word 2 the length in bytes.
  return *read_u32_le(image, 12 + 12 * (k - 1) + 4);
}
inline std::size_t section_length(const std::vector<std::byte>& image, std::uint32_t k) {
  return *read_u32_le(image, 12 + 12 * (k - 1) + 8);
}

inline std::uint32_t get_u32(const std::vector<std::byte>& bytes, std::size_t at) {
  return *read_u32_le(bytes, at);
}
inline void set_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Word `word` of record `record` (of `size` bytes) of section k.
inline std::size_t field_at(const std::vector<std::byte>& image, std::uint32_t k,
                            std::size_t record, std::size_t size, std::size_t word) {
  // Word 3 of entry 3, at 28 bytes a record, lies 84 + 12 = 96 bytes into its section.
  return section_offset(image, k) + record * size + 4 * word;
}

// The id of a string of the image (the test fails on a missing one through the sentinel).
inline std::uint32_t string_id(const std::vector<std::byte>& image, std::string_view text) {
  const std::size_t refs = section_offset(image, kStringRefs);
  const std::size_t data = section_offset(image, kStringData);
  const std::size_t count = section_length(image, kStringRefs) / 8;
  for (std::uint32_t id = 0; id < count; ++id) {
    const std::size_t offset = get_u32(image, refs + 8 * id);
    const std::size_t length = get_u32(image, refs + 8 * id + 4);
    if (as_text(ByteView(image).subspan(data + offset, length)) == text) return id;
  }
  return kNoneStringId;
}

}  // namespace lotrevan::testing
