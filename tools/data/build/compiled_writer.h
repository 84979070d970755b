#pragma once

#include <cstddef>
#include <vector>

#include "tools/data/build/image_writer.h"

namespace lotrevan {

enum class CompiledFormat { Rlx1, Rlx2 };

// The compiled lexicon blob of `records`, in their order. RLX1 carries only
// keys and targets (readers give every record frequency 1 and tag "km").
std::vector<std::byte> write_compiled_lexicon(const std::vector<LexiconRecord>& records,
                                              CompiledFormat format = CompiledFormat::Rlx2);

// The NWS1 blob of unigram and bigram counts, written in the order given (the
// generator passes them merged and sorted; tests may pass repeats).
std::vector<std::byte> write_next_word_stats(const std::vector<CountEntry>& unigrams,
                                             const std::vector<PairCountEntry>& bigrams);

}  // namespace lotrevan
