#pragma once

#include "common/src/bytes.h"

namespace lotrevan {

// The three data images built into the program, read in place.
ByteView builtin_dictionary_image();
ByteView builtin_compiled_lexicon();
ByteView builtin_next_word_stats();

// Lets the kernel take back the pages of the three images that building an engine read (its
// checks and derived indexes read every section once). Lookups fault in again the pages they
// read; nothing is lost, as the images are read-only parts of the program file.
void release_builtin_data_pages();

}  // namespace lotrevan
