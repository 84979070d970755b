#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `fuzzy QUERY... [--limit N] [--first-phase] [--history FILE]`: for each query, the ranked
// targets of the fuzzy search over the built-in lexicon (full form unless --first-phase),
// tab-separated, one line per query. FILE is a count map in the history file format.
int fuzzy_command(const std::vector<std::string>& args);

// `reverse WORD...`: for each Khmer word, its romanized keys in stored order, tab-separated.
int reverse_command(const std::vector<std::string>& args);

}  // namespace lotrevan
