#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/src/bytes.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan {

using CheckResult = std::expected<void, std::string>;

// Invariants that an image holds on its own: sorted sections (1), ids and runs in range (2),
// consecutive runs (3), the string table (4), alias runs and gram postings that follow from the
// entries (6, 7; `roman_variants` of each normalized key), and the trie's shape (9).
CheckResult check_image_structure(const DictionaryImage& image);

// Invariants that tie the image to the compiled lexicon it was made from: the entries (5), the
// legacy indexes, the target frequencies (8), the word counts and the trie's keys and
// frequencies (9).
CheckResult check_image_against_lexicon(const DictionaryImage& image,
                                        const std::vector<LexiconRecord>& records);

// Opens the image (the reader's own message on failure), then both checks above; the second only
// when `records` is given.
CheckResult check_image(ByteView bytes, const std::vector<LexiconRecord>* records);

// Runs the next-word statistics through the reading steps of the full build (the readers' own
// messages on failure).
CheckResult check_next_word_stats(ByteView bytes);

}  // namespace lotrevan
