/*
 * Decodes roman texts with one engine and prints the results, and separately measures an engine
 * against a list of expected words. decode_command takes the engine option out of the arguments,
 * sorts the rest into the --phrases flag and inputs, and only then builds the engine, so usage
 * errors cost no loading. evaluate_engine works on an engine the caller supplies, and
 * format_engine_eval turns its shares into text.
 */
#include "tools/data/inspect/decode_command.h"

#include <cstdio>
#include <utility>

#include "core/src/decoder/legacy.h"
#include "core/src/decoder/modes.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "tools/data/build/command_io.h"
#include "tools/data/inspect/engine_roles.h"
#include "tools/data/inspect/eval_pairs.h"

namespace lotrevan {
namespace {

constexpr std::string_view kDecodeUsage =
    "usage: lotrevan-data decode TEXT... [--engine phase-a|live|visible|commit] [--phrases]";

// Splits `--engine ROLE` (or `--engine=ROLE`) off the arguments; the role defaults to phase-a.
bool split_engine_option(const std::vector<std::string>& args, std::string& role,
                         std::vector<std::string>& rest) {
  role = "phase-a";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--engine") {
      if (i + 1 >= args.size()) return false;
      role = args[++i];
    } else if (args[i].starts_with("--engine=")) {
      // 9 is the length of "--engine=".
      role = args[i].substr(9);
    } else {
      rest.push_back(args[i]);
    }
  }
  return true;
}

}  // namespace

// A candidate without segments still gets its brackets, as "text[]".
std::string format_candidate(const Candidate& candidate) {
  std::string out = candidate.text;
  out += '[';
  for (std::size_t i = 0; i < candidate.segments.size(); ++i) {
    if (i > 0) out += '|';
    out += candidate.segments[i].roman;
    out += "=>";
    out += candidate.segments[i].text;
  }
  out += ']';
  return out;
}

int decode_command(const std::vector<std::string>& args) {
  std::string role;
  std::vector<std::string> inputs;
  bool phrases = false;
  std::vector<std::string> rest;
  if (!split_engine_option(args, role, rest)) {
    print_line(stderr, kDecodeUsage);
    return 2;
  }
  for (auto& arg : rest) {
    if (arg == "--phrases") {
      phrases = true;
    } else {
      inputs.push_back(std::move(arg));
    }
  }
  if (inputs.empty()) {
    print_line(stderr, kDecodeUsage);
    return 2;
  }
  auto engine = engine_for_role(role);
  if (!engine) {
    print_line(stderr, engine.error());
    return 1;
  }
  // The history is empty and const, so decoding one input records nothing that could affect the
  // next.
  const UserHistory history;
  for (const auto& input : inputs) {
    std::vector<std::string> fields;
    if (phrases) {
      for (const auto& candidate : hybrid_decode(*engine, input, history)) {
        fields.push_back(format_candidate(candidate));
      }
    } else {
      fields = decode_by_mode(*engine, input, history);
    }
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += '\t';
      line += fields[i];
    }
    // An input with no candidates still prints an empty line, which keeps output lines in step
    // with the inputs.
    print_line(stdout, line);
  }
  return 0;
}

std::expected<EngineEval, std::string> evaluate_engine(const Transliterator& engine,
                                                       std::string_view text) {
  EngineEval eval;
  const UserHistory history;
  std::size_t top1 = 0;
  std::size_t top10 = 0;
  auto pairs = parse_eval_pairs(text);
  if (!pairs) return std::unexpected(pairs.error());
  for (const auto& [roman, khmer] : *pairs) {
    ++eval.pairs;
    const auto candidates = decode_by_mode(engine, roman, history);
    // Only the first match counts, so a pair adds at most one to each counter, and a hit in first
    // place adds to both. With matches at ranks 1, 3 and none over three pairs, top1 is 1/3 and
    // top10 is 2/3.
    for (std::size_t i = 0; i < candidates.size() && i < 10; ++i) {
      if (candidates[i] != khmer) continue;
      if (i == 0) ++top1;
      ++top10;
      break;
    }
  }
  // With no pairs the shares stay at 0.0 instead of dividing by zero.
  if (eval.pairs > 0) {
    eval.top1 = static_cast<double>(top1) / static_cast<double>(eval.pairs);
    eval.top10 = static_cast<double>(top10) / static_cast<double>(eval.pairs);
  }
  return eval;
}

std::string format_engine_eval(const EngineEval& eval) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "top1=%.4f top10=%.4f", eval.top1, eval.top10);
  return buffer;
}

}  // namespace lotrevan
