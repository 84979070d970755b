#pragma once

// The decoder comparison: one decode seen by both decoders, its classification and its line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/decode_types.h"

namespace lotrevan {

// How the two decoders' candidate lists relate.
enum class ComparisonOutcome : std::uint8_t {
  Top1Match = 0,
  SameSetDifferentOrder = 1,  // kept for its name; the classification never yields it
  LegacyTopFoundInWfst = 2,
  WfstTopFoundInLegacy = 3,
  WfstEmpty = 4,
  WfstFailed = 5,
  WfstUnavailable = 6,
  OutputMismatch = 7,
};

std::string_view comparison_outcome_name(ComparisonOutcome outcome);

// One decode seen by both decoders (the weighted-span outcome after the gate).
struct DecoderComparison {
  std::optional<std::uint64_t> wfst_elapsed_us;
  std::string input;
  std::vector<std::string> composer_segments;
  std::vector<std::string> literal_pieces;
  std::string remainder;
  std::vector<CandidateSegment> wfst_top_segments;
  std::vector<std::string> wfst_top_spans;
  std::vector<std::string> legacy_top5;
  std::vector<std::string> wfst_top5;
  std::optional<std::string> legacy_failure;
  std::optional<std::string> wfst_failure;
  std::optional<std::string> legacy_top;
  std::optional<std::string> wfst_top;
  std::uint64_t legacy_elapsed_us = 0;
  bool complete = false;
  bool literal_split = false;
  bool legacy_top_in_wfst = false;
  bool wfst_top_in_legacy = false;
  DecoderMode mode = DecoderMode::Legacy;
  ComparisonOutcome outcome = ComparisonOutcome::WfstUnavailable;
};

DecoderComparison build_decoder_comparison(DecoderMode mode, std::string_view input,
                                           const Composition& composition,
                                           const DecodeOutcome& legacy,
                                           const std::optional<DecodeOutcome>& wfst);

// The comparison's 19 tab-separated fields and a line feed.
std::string comparison_line(const DecoderComparison& comparison);

}  // namespace lotrevan
