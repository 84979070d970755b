#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {

// The name of section k (1..29) of the dictionary image.
std::string_view section_name(std::uint32_t k);

// One line per section: its id, name and record count (postings or bytes where it has no records).
std::vector<std::string> image_info_lines(const DictionaryImage& image);

// `info`: the lines of image_info_lines for the built-in image.
int info_command(const std::vector<std::string>& args);

}  // namespace lotrevan
