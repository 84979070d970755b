#pragma once

#include <string_view>
#include <vector>

namespace lotrevan {

// Every window of two consecutive characters of a key (none for keys of fewer than two).
std::vector<std::string_view> key_windows(std::string_view key);

// The words of a target: the pieces between runs of white space, none empty.
std::vector<std::string_view> target_words(std::string_view target);

}  // namespace lotrevan
