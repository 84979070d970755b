#pragma once

// The records the decoders, the engine and their callers share: settings, the weighted-span
// context, the request handed to the decoders, candidates and outcomes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/composer/composer.h"
#include "core/src/decoder/span_proposal.h"
#include "core/src/roman_lookup/user_history.h"

namespace lotrevan {

struct LegacyData;
struct GramBlockIndex;
class ScratchPool;

enum class DecoderMode : std::uint8_t { Legacy = 0, Shadow = 1, Wfst = 2, Hybrid = 3 };

// "Legacy", "Shadow", "Wfst" or "Hybrid".
std::string_view decoder_mode_display(DecoderMode mode);

// Per-engine limits and switches. No validation: values are taken as given, and the floors of
// 1 apply where a value is used.
struct DecoderSettings {
  std::uint64_t max_candidates = 0;
  std::uint64_t legacy_search_limit = 0;
  std::uint64_t wfst_budget_ms = 0;
  std::uint64_t max_span_chars = 0;
  std::uint64_t max_span_lengths = 0;
  std::uint64_t max_entry_refs = 0;
  std::uint64_t max_span_candidates = 0;
  std::uint64_t beam_width = 0;
  // Candidate scores, span shape and agreement, word counts, tag bigrams, user history.
  std::array<std::int32_t, 5> weights{};
  std::uint16_t shadow_sample_rate = 0;  // per 10,000
  std::uint16_t min_confidence = 0;      // per 10,000
  DecoderMode mode = DecoderMode::Legacy;
  std::uint8_t proposer_kind = 0;  // 0 none, 1 StaticTestProposer, 2 and above the global slot
  std::uint8_t comparison_log = 0;
  bool extended_search = false;

  friend bool operator==(const DecoderSettings&, const DecoderSettings&) = default;
};

struct ProposalCacheKey {
  std::string input;  // the normalized whole input
  std::string span;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ProposalCacheKey&, const ProposalCacheKey&) = default;
};

struct ProposalCacheKeyHash {
  std::size_t operator()(const ProposalCacheKey& key) const;
};

using ProposalMap =
    std::unordered_map<ProposalCacheKey, std::vector<SpanProposal>, ProposalCacheKeyHash>;

// The proposal cache and its mutex. An exception that leaves the locked section poisons the
// cache for the rest of the engine's life; a poisoned cache is bypassed, never read again.
class ProposalCache {
 public:
  // Runs body(map) under the lock and returns true; returns false without running it when the
  // cache is poisoned. An exception out of `body` poisons the cache and propagates.
  template <typename Body>
  bool with_lock(Body&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      body(map_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Entries held (a poisoned cache keeps its map but never reads it).
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  ProposalMap map_;
};

// What the weighted-span decoder reads of an engine.
struct WeightedSpanContext {
  std::shared_ptr<const SpanProposer> proposer;
  // Behind a pointer so that engines stay movable; never null.
  std::unique_ptr<ProposalCache> proposal_cache;
  std::shared_ptr<const LegacyData> lexicon;
  DecoderSettings settings;
  // Derived from the lexicon's image for the fuzzy span lookup; without it (or with one of
  // another lexicon) the lookup counts every posting, with the same results.
  std::shared_ptr<const GramBlockIndex> gram_index = nullptr;
  // Working memory that decodes borrow and give back (buffers only, nothing they found); without
  // a pool each decode makes its own.
  std::shared_ptr<ScratchPool> scratch_pool = nullptr;
};

// Borrows everything; built by each decode operation.
struct DecodeRequest {
  std::string_view input;  // as the caller passed it, not normalized
  const UserHistory& history;
  const Composition& composition;
};

struct CandidateSegment {
  std::string roman;
  std::string text;
  std::uint16_t score = 0;  // 0..10000

  friend bool operator==(const CandidateSegment&, const CandidateSegment&) = default;
};

struct Candidate {
  std::string text;
  std::vector<CandidateSegment> segments;  // empty for whole-input hits
  std::optional<std::uint16_t> score;
  std::optional<std::uint16_t> confidence;  // per 10,000
  bool from_model = false;
  bool lexicon_verified = false;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

enum class DecodeFailure : std::uint8_t { EmptyResult, LowConfidence, Timeout };

inline constexpr std::string_view kLegacyDecoderLabel = "legacy";
inline constexpr std::string_view kWeightedSpanDecoderLabel = "weighted_span";

struct DecodeOutcome {
  std::vector<Candidate> candidates;  // best first
  std::optional<DecodeFailure> failure;
  std::string_view decoder;  // kLegacyDecoderLabel or kWeightedSpanDecoderLabel
  std::uint64_t elapsed_us = 0;
};

}  // namespace lotrevan
