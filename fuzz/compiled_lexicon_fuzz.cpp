// Feeds arbitrary blobs to the compiled lexicon reader. A blob that parses must
// survive being written out again and read back unchanged, and every key it holds
// must give a well-formed variant list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/compiled_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lotrevan::ByteView blob(reinterpret_cast<const std::byte*>(data), size);
  auto entries = lotrevan::parse_compiled_lexicon(blob);
  if (!entries) return 0;

  std::vector<lotrevan::LexiconRecord> records;
  for (const auto& entry : *entries) {
    records.push_back({std::string(entry.key), std::string(entry.target), entry.frequency,
                       std::string(entry.tag)});
  }
  // The parsed entries view the bytes they were parsed from, which must outlive them.
  const auto written = lotrevan::write_compiled_lexicon(records);
  auto again = lotrevan::parse_compiled_lexicon(written);
  if (!again || *again != *entries) std::abort();

  for (const auto& entry : *entries) {
    const auto variants = lotrevan::roman_variants(entry.key);
    const std::string normalized = lotrevan::normalize_roman(entry.key);
    if (normalized.empty() != variants.empty()) std::abort();
    if (!variants.empty() && variants.front() != normalized) std::abort();
    std::unordered_set<std::string> seen;
    for (const auto& variant : variants) {
      if (variant.empty() || !seen.insert(variant).second) std::abort();
    }
    if (lotrevan::normalize_roman(normalized) != normalized) std::abort();
  }
  return 0;
}
