// Feeds arbitrary blobs to the NWS1 reader. Statistics that parse must hold their
// orders (count descending, then text order, no repeated word) and survive being
// written out again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/roman_lookup/compiled_io.h"
#include "tools/data/build/compiled_writer.h"

namespace {

void check_order(const std::vector<lotrevan::WordCount>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!lotrevan::word_count_before(list[i - 1], list[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lotrevan::ByteView blob(reinterpret_cast<const std::byte*>(data), size);
  auto stats = lotrevan::parse_next_word_stats(blob);
  if (!stats) return 0;

  check_order(stats->word_counts_sorted);
  if (stats->word_counts_sorted.size() != stats->unigram_counts.size()) std::abort();
  std::vector<lotrevan::CountEntry> unigrams;
  for (const auto& [word, count] : stats->word_counts_sorted) {
    const auto it = stats->unigram_counts.find(word);
    if (it == stats->unigram_counts.end() || it->second != count) std::abort();
    unigrams.push_back({std::string(word), count});
  }
  std::vector<lotrevan::PairCountEntry> bigrams;
  for (const auto& [previous, list] : stats->next_words) {
    if (list.empty()) std::abort();
    check_order(list);
    for (const auto& [next, count] : list) {
      bigrams.push_back({std::string(previous), std::string(next), count});
    }
  }

  // The statistics read back view `written`.
  const auto written = lotrevan::write_next_word_stats(unigrams, bigrams);
  auto again = lotrevan::parse_next_word_stats(written);
  if (!again || again->word_counts_sorted != stats->word_counts_sorted ||
      again->unigram_counts != stats->unigram_counts || again->next_words != stats->next_words) {
    std::abort();
  }
  return 0;
}
