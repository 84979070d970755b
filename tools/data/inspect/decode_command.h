#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/transliterator.h"

namespace lotrevan {

// One candidate as "text[roman=>khmer|roman=>khmer]".
std::string format_candidate(const Candidate& candidate);

// `decode TEXT... [--engine phase-a|live|visible|commit] [--phrases]`: one line per input, the
// candidate texts of decode_by_mode separated by tabs; with --phrases the hybrid_decode
// candidates with their segments. Returns the exit status.
int decode_command(const std::vector<std::string>& args);

struct EngineEval {
  std::size_t pairs = 0;
  double top1 = 0.0;   // share of pairs whose Khmer word is the first candidate
  double top10 = 0.0;  // share whose Khmer word is among the first ten
};

// Decodes the roman text of every `roman<TAB>khmer` line (the first line is a header; blank
// lines are skipped). A line without a tab is an error naming its line number.
std::expected<EngineEval, std::string> evaluate_engine(const Transliterator& engine,
                                                       std::string_view text);

// "top1=R top10=R", each share with four decimals.
std::string format_engine_eval(const EngineEval& eval);

}  // namespace lotrevan
