// The data generator runs before the images exist: it carries none.
#include "core/src/roman_lookup/builtin_data.h"

namespace lotrevan {

ByteView builtin_dictionary_image() { return {}; }
ByteView builtin_compiled_lexicon() { return {}; }
ByteView builtin_next_word_stats() { return {}; }

}  // namespace lotrevan
