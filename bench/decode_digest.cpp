// Writes everything the decode operations answer over the keystroke and commit inputs of the
// benchmarks, for every engine role, with the decoders' clock frozen (no budget can run out), so
// that two builds can be compared byte for byte: a speed change must leave this output as it
// was. Usage: decode_digest [ROLE...] > FILE (default: every role); diff the files of two builds.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/typing_inputs.h"
#include "core/src/decoder/modes.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

DecodeClock::Instant frozen_now(const void*) { return DecodeClock::Instant{}; }

void append_candidate(std::string& out, const Candidate& c) {
  out += c.text;
  out += c.score ? " s" + std::to_string(*c.score) : " s-";
  out += c.confidence ? " c" + std::to_string(*c.confidence) : " c-";
  out += c.from_model ? " m" : "";
  out += c.lexicon_verified ? " v" : "";
  for (const CandidateSegment& s : c.segments) {
    out += " [" + s.roman + "|" + s.text + "|" + std::to_string(s.score) + "]";
  }
  out += '\n';
}

// The comparison line with the elapsed times blanked: they are the only fields a frozen clock
// does not fix (the legacy decode reads no clock of ours).
std::string comparison_without_times(DecoderComparison comparison) {
  comparison.legacy_elapsed_us = 0;
  if (comparison.wfst_elapsed_us) comparison.wfst_elapsed_us = 0;
  return comparison_line(comparison);
}

int run(std::vector<std::string_view> roles) {
  const auto words = bench::dev_words();
  if (!words) {
    std::fprintf(stderr, "../shared/eval/dev.tsv not found\n");
    return 1;
  }
  std::vector<std::string> inputs = bench::keystroke_inputs(*words);
  for (auto& text : bench::commit_inputs(*words)) inputs.push_back(std::move(text));
  const DecodeClock clock{frozen_now, nullptr};
  for (const std::string_view role : roles) {
    auto engine = engine_for_role(role);
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().c_str());
      return 1;
    }
    // Once with no history, once with a history that grows as the first texts of some inputs
    // are committed, so that history-weighted paths are covered too.
    for (const bool with_history : {false, true}) {
      UserHistory history;
      // The history pass takes every third input: it is there for the history-weighted paths.
      const std::size_t step = with_history ? 3 : 1;
      for (std::size_t i = 0; i < inputs.size(); i += step) {
        const std::string& input = inputs[i];
        std::string out = "== " + std::string(role) + (with_history ? " h " : " - ") + input + "\n";
        const ModeAndPhraseDecode both = decode_texts_and_phrases(*engine, input, history, clock);
        for (const std::string& text : both.texts) out += "t " + text + "\n";
        for (const Candidate& c : both.phrases) {
          out += "p ";
          append_candidate(out, c);
        }
        if (i % 5 == 0) {
          out += "c " +
                 comparison_without_times(decode_with_comparison(*engine, input, history, clock));
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        if (with_history && i % 7 == 0 && !both.texts.empty()) ++history[both.texts.front()];
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace lotrevan

int main(int argc, char** argv) {
  std::vector<std::string_view> roles;
  for (int i = 1; i < argc; ++i) roles.emplace_back(argv[i]);
  if (roles.empty()) roles = {"phase-a", "live", "visible", "commit"};
  return lotrevan::run(std::move(roles));
}
