#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `build --sources DIR --out DIR`: reads the source folder and writes dictionary.ldi1,
// lexicon.rlx2 and next_word.nws1 into the output folder.
int build_command(const std::vector<std::string>& args);

}  // namespace lotrevan
