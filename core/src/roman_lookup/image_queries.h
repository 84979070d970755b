#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {

// The postings of `key` read as string ids and resolved to texts (views into
// the image), in posting order; nullopt when the key is absent. The first
// unresolvable id makes the whole result that error.
DataResult<std::optional<std::vector<std::string_view>>> postings_strings(
    const DictionaryImage& image, std::uint32_t key_section, std::uint32_t postings_section,
    std::string_view key);

// The count stored for `key` in a section of 8-byte count records; 0 when absent.
DataResult<std::uint32_t> find_u32(const DictionaryImage& image, std::uint32_t section,
                                   std::string_view key);

// The count stored for (first, second) in a section of 12-byte pair records; 0 when absent.
DataResult<std::uint32_t> find_pair_u32(const DictionaryImage& image, std::uint32_t section,
                                        std::string_view first, std::string_view second);

}  // namespace lotrevan
