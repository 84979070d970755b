#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `check [--image F] [--lexicon F] [--next-word F]`: runs the readers over the files (the
// built-in three when no file is named) and checks the image's invariants, against the lexicon
// when one is given. Prints "ok" (status 0) or the first error (status 1).
int check_command(const std::vector<std::string>& args);

}  // namespace lotrevan
