#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/modes.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/user_history.h"
#include "session/src/segment_model.h"
#include "session/src/session.h"

namespace lotrevan {

// A refinement worker's input; owns everything it holds.
struct RefinementJob {
  std::string text;
  std::shared_ptr<const Transliterator> refiner;  // keeps the engine alive past an upgrade
  UserHistory history;                            // a copy; later commits do not reach it
};

// The Khmer pieces of the weighted-span decoder's best reading of `text`, when it has at
// least 2 segments, passed its gate and its romanized pieces join to `text` exactly.
std::optional<std::vector<std::string>> split_commit_by_spans(const Session& session,
                                                              const Transliterator& engine,
                                                              std::string_view text);

// The decision of split_commit_by_spans over one comparison.
std::optional<std::vector<std::string>> commit_split_from_comparison(
    const DecoderComparison& comparison, std::string_view text);

// Some phrase candidate is from the model, has one segment and holds a Khmer letter
// (U+1780 to U+17FF).
bool has_single_khmer_model_phrase(const std::vector<PhraseCandidate>& phrases);

}  // namespace lotrevan
