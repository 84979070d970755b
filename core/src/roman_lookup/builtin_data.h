#pragma once

#include "common/src/bytes.h"

namespace lotrevan {

// The three data images built into the program, read in place.
ByteView builtin_dictionary_image();
ByteView builtin_compiled_lexicon();
ByteView builtin_next_word_stats();

// Called once the engines are built: lets the kernel take back the pages of the three images
// that the build read (its checks and derived indexes read every section once) and the heap
// pages the build freed (its working buffers, in every thread's arena). Lookups fault in again
// the image pages they read; nothing is lost, as the images are read-only parts of the program
// file.
void release_build_memory();

}  // namespace lotrevan
