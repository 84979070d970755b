#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

struct EvalPair {
  std::string_view roman;
  std::string_view khmer;
};

// The `roman<TAB>khmer` pairs of an evaluation text: the first line is a header, blank lines are
// skipped, a carriage return before a line feed is dropped; a line without a tab is an error
// naming its line number.
std::expected<std::vector<EvalPair>, std::string> parse_eval_pairs(std::string_view text);

}  // namespace lotrevan
