#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {

// How many pairs of an evaluation file the lexicon reaches.
struct EvalCounts {
  std::size_t pairs = 0;
  std::size_t in_lexicon = 0;       // the Khmer word is a target of the lexicon
  std::size_t key_recall = 0;       // ...of an entry found by a variant other than "sk:"
  std::size_t skeleton_recall = 0;  // ...of an entry found by any variant
};

struct EvalPair {
  std::string_view roman;
  std::string_view khmer;
};

// The `roman<TAB>khmer` pairs of an evaluation text: the first line is a header, blank lines are
// skipped, a carriage return before a line feed is dropped; a line without a tab is an error
// naming its line number.
std::expected<std::vector<EvalPair>, std::string> parse_eval_pairs(std::string_view text);

// Measures `roman<TAB>khmer` lines (the first line is a header; blank lines are skipped) against
// an image. A line without a tab is an error naming its line number.
std::expected<EvalCounts, std::string> evaluate_pairs(const DictionaryImage& image,
                                                      std::string_view text);

// "pairs=N in_lexicon=R key_recall=R skeleton_recall=R", each R a share with four decimals.
std::string format_eval(const EvalCounts& counts);

// lotrevan-data eval FILE [--engine ROLE]: the lexicon figures, then with an engine its top1
// and top10, on one line.
int eval_command(const std::vector<std::string>& args);

}  // namespace lotrevan
