#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lotrevan {

// One record of the compiled lexicon, as the image is made from it.
struct LexiconRecord {
  std::string key;
  std::string target;
  std::uint32_t frequency = 1;
  std::string tag = "km";

  friend bool operator==(const LexiconRecord&, const LexiconRecord&) = default;
};

struct CountEntry {
  std::string key;
  std::uint32_t count = 0;

  friend bool operator==(const CountEntry&, const CountEntry&) = default;
};

struct PairCountEntry {
  std::string first;
  std::string second;
  std::uint32_t count = 0;

  friend bool operator==(const PairCountEntry&, const PairCountEntry&) = default;
};

// Part-of-speech tags of a target's first and last word.
struct EntryTags {
  std::optional<std::string> first_tag;
  std::optional<std::string> last_tag;
};

// Everything a dictionary image is made of. Count lists may come in any order; a key (or pair)
// given twice adds its counts, saturating.
struct ImageInput {
  // The compiled lexicon's records, in its order.
  std::vector<LexiconRecord> records;
  std::vector<CountEntry> corpus_word_unigrams;
  std::vector<PairCountEntry> corpus_word_bigrams;
  std::vector<CountEntry> corpus_surface_unigrams;
  std::vector<CountEntry> tag_unigrams;
  std::vector<PairCountEntry> tag_bigrams;
  // Tags by target; targets not listed get none.
  std::map<std::string, EntryTags> entry_tags;
};

// The LDI1 image of `input`: deterministic, byte for byte, for equal input.
std::vector<std::byte> write_dictionary_image(const ImageInput& input);

// Sorts a count list by key and adds up repeated keys (saturating).
std::vector<CountEntry> merge_counts(std::vector<CountEntry> counts);
std::vector<PairCountEntry> merge_pair_counts(std::vector<PairCountEntry> counts);

}  // namespace lotrevan
