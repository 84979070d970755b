#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/data/build/image_writer.h"

namespace lotrevan {

// What the data/ folder holds, ready for the three writers.
struct DataSources {
  // The records (in the compiled lexicon's order) and the corpus counts.
  ImageInput image;
  std::vector<CountEntry> next_word_unigrams;
  std::vector<PairCountEntry> next_word_bigrams;
};

// Reads the source folder (layout and formats in data/README.md). Errors name the file and line.
std::expected<DataSources, std::string> read_sources(const std::string& dir);

// The compiled lexicon's order: romanized records by the text order of their normalized key
// (stable), then the English-keyed records by key (stable). A (key, target) pair given twice
// within a group keeps its first place and the larger frequency.
std::vector<LexiconRecord> compiled_order(std::vector<LexiconRecord> romanized,
                                          std::vector<LexiconRecord> english);

}  // namespace lotrevan
