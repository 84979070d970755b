/*
 * Assembles a decoding engine from a lexicon, a composer and settings, and supplies the mode
 * labels and the proposal cache's hash. Outside Legacy mode the engine also gets a weighted-span
 * context, the input that weighted_span_decode searches with. Engine and context share one lexicon
 * through shared pointers, while the proposal cache and scratch pool are new for each engine.
 */
#include "core/src/decoder/transliterator.h"

#include <functional>
#include <utility>

#include "core/src/decoder/decode_scratch.h"
#include "core/src/roman_lookup/gram_block_index.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {

std::string_view decoder_mode_display(DecoderMode mode) {
  switch (mode) {
    case DecoderMode::Legacy:
      return "Legacy";
    case DecoderMode::Shadow:
      return "Shadow";
    case DecoderMode::Wfst:
      return "Wfst";
    case DecoderMode::Hybrid:
      return "Hybrid";
  }
  return "Legacy";
}

std::size_t ProposalCacheKeyHash::operator()(const ProposalCacheKey& key) const {
  std::size_t h = std::hash<std::string>{}(key.input);
  // Each step folds in the running hash, so order counts: start 2 with end 5 normally hashes
  // differently from start 5 with end 2.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(key.span));
  mix(std::hash<std::uint64_t>{}(key.start));
  mix(std::hash<std::uint64_t>{}(key.end));
  return h;
}

namespace {

// The lexicon's own index, or one for this engine alone over a lexicon assembled without it.
std::shared_ptr<const GramBlockIndex> gram_index_for(
    const std::shared_ptr<const LegacyData>& lexicon) {
  // Must come first, as the lines below dereference the lexicon.
  if (!lexicon) return nullptr;
  if (lexicon->gram_index) return lexicon->gram_index;
  return build_gram_block_index(lexicon->image);
}

}  // namespace

Transliterator Transliterator::create(std::shared_ptr<const LegacyData> lexicon,
                                      std::shared_ptr<const Composer> composer,
                                      const DecoderSettings& settings) {
  Transliterator engine;
  engine.legacy_lexicon = lexicon;
  engine.legacy_search_limit = settings.legacy_search_limit;
  if (settings.mode != DecoderMode::Legacy) {
    // Stays null for kind 0, and search_paths then skips its proposer beam.
    std::shared_ptr<const SpanProposer> proposer;
    if (settings.proposer_kind == 1) {
      proposer = std::make_shared<StaticTestProposer>();
    } else if (settings.proposer_kind >= 2) {
      proposer = global_span_proposer();
    }
    engine.weighted_span = WeightedSpanContext{
        .proposer = std::move(proposer),
        .proposal_cache = std::make_unique<ProposalCache>(),
        .lexicon = lexicon,
        .settings = settings,
        .gram_index = gram_index_for(lexicon),
        .scratch_pool = std::make_shared<ScratchPool>(),
    };
  }
  // The moves come last because the lexicon is still copied and read above.
  engine.lexicon = std::move(lexicon);
  engine.composer = std::move(composer);
  engine.settings = settings;
  return engine;
}

}  // namespace lotrevan
