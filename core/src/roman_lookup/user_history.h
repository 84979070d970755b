#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace lotrevan {

// How often the user has committed each text (UTF-8). Iteration order means
// nothing; whoever needs an order sorts.
using UserHistory = std::unordered_map<std::string, std::uint64_t>;

}  // namespace lotrevan
