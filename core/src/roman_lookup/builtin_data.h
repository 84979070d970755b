#pragma once

#include "common/src/bytes.h"

namespace lotrevan {

// The three data images built into the program, read in place.
ByteView builtin_dictionary_image();
ByteView builtin_compiled_lexicon();
ByteView builtin_next_word_stats();

}  // namespace lotrevan
