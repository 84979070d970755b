#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `lookup KEY...`: for each key, the targets stored under its normalized form in the built-in
// image's legacy normalized keys, in stored order, tab-separated, one line per key.
int lookup_command(const std::vector<std::string>& args);

}  // namespace lotrevan
