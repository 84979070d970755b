#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `normalize TEXT...`: one line per text, its normalize_roman (texts from standard input, one
// per line, when none is given).
int normalize_command(const std::vector<std::string>& args);

// `variants TEXT...`: one line per text, its roman_variants joined by tabs.
int variants_command(const std::vector<std::string>& args);

}  // namespace lotrevan
