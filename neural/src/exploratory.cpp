// The exploratory pass over every byte token, and its merge with the constrained results.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/src/utf8.h"
#include "neural/src/search.h"
#include "neural/src/search_detail.h"
#include "neural/src/t5_model.h"

namespace lotrevan {
namespace {

// Token id of byte 255, the highest one a byte can have. A logits row must be longer than this
// value before it is indexed by byte token.
constexpr std::uint32_t kLastByteToken = 255 + BYTE_TOKEN_OFFSET;

// Expects valid UTF-8 and relies on decode_utf8_at to move pos forward. Empty text gives true, so
// the caller rejects it beforehand.
bool all_khmer(std::string_view valid) {
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const auto c = decode_utf8_at(valid, pos);
    if (!c || *c < 0x1780 || *c > 0x17FF) return false;
  }
  return true;
}

}  // namespace

// Sorts indices by score per token, best first, with ties kept in finishing order, and filters
// afterwards. Of several hypotheses with the same text the best scored one therefore stays.
std::vector<NeuralOutput> collect_exploratory_outputs(
    std::span<const FinishedHypothesis> finished) {
  std::vector<std::size_t> order(finished.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(score_per_token(finished[a])) >
           total_order_key(score_per_token(finished[b]));
  });
  std::vector<NeuralOutput> out;
  for (const std::size_t i : order) {
    std::string text = tokens_to_bytes(finished[i].tokens);
    // The order of the tests matters: all_khmer needs text already known to be valid UTF-8.
    if (text.empty() || !is_valid_utf8(text) || !all_khmer(text)) continue;
    if (std::any_of(out.begin(), out.end(),
                    [&](const NeuralOutput& o) { return o.text == text; })) {
      continue;
    }
    out.push_back({std::move(text), score_per_token(finished[i])});
    if (out.size() == BEAM_WIDTH) break;
  }
  return out;
}

// Beam search over raw byte tokens with no vocabulary limit. What it returns is unfiltered and may
// spell invalid or non-Khmer text; collect_exploratory_outputs sorts that out.
NeuralResult<std::vector<FinishedHypothesis>> exploratory_search(const SearchNetwork& network,
                                                                 std::string_view span) {
  const std::vector<std::uint32_t> ids = encode_input(span);
  if (auto started = network.start(IdTensor{ids, Shape{1, ids.size()}}); !started) {
    return std::unexpected(std::move(started.error()));
  }
  std::vector<BeamHypothesis> beam{BeamHypothesis{{START_TOKEN}, 0.0f, 0}};
  std::vector<FinishedHypothesis> finished;
  std::vector<BeamExpansion> expansions;

  // Each step adds one token to every surviving hypothesis, so all have equal length and the front
  // one speaks for the beam.
  while (beam.front().tokens.size() < MAX_HYPOTHESIS_TOKENS) {
    auto logits = network.step(beam);
    if (!logits) return std::unexpected(std::move(logits.error()));
    auto rows = logit_rows(*logits, beam.size());
    if (!rows) return std::unexpected(std::move(rows.error()));

    expansions.clear();
    for (std::size_t i = 0; i < beam.size(); ++i) {
      const auto row = rows->row(i);
      if (row.size() <= kLastByteToken) {
        return neural_error("logits row of " + std::to_string(row.size()) +
                            " entries has no entry for token " + std::to_string(kLastByteToken));
      }
      // Subtracting this turns a logit into a log probability. With a score of -1.5, a logit of 2
      // and a sum of 3, the new score is -2.5.
      const float lse = log_sum_exp(row);
      const BeamHypothesis& h = beam[i];
      // Ending needs at least one token after the start token, so no hypothesis finishes empty.
      if (h.tokens.size() >= 2) expansions.push_back({i, END_TOKEN, (h.score + row[1]) - lse});
      for (std::uint32_t t = BYTE_TOKEN_OFFSET; t <= kLastByteToken; ++t) {
        expansions.push_back({i, t, (h.score + row[t]) - lse});
      }
    }

    std::sort(expansions.begin(), expansions.end(), compare_expansions);
    const float best =
        expansions.empty() ? -std::numeric_limits<float>::infinity() : expansions.front().score;
    const auto length_before = static_cast<float>(beam.front().tokens.size());

    std::vector<BeamHypothesis> next;
    next.reserve(BEAM_WIDTH);
    IdTensor parents{{}, Shape{0}};
    for (std::size_t rank = 0; rank < expansions.size(); ++rank) {
      const BeamExpansion& x = expansions[rank];
      const BeamHypothesis& parent = beam[x.hypothesis];
      // An ending counts only if it ranks within the beam width, yet it takes no place in the next
      // beam: with an ending at rank 0, the beam is filled from rank 1 on. The stored length
      // includes the start token but not the end token.
      if (x.token == END_TOKEN) {
        if (rank < BEAM_WIDTH) finished.push_back({parent.tokens, parent.tokens.size(), x.score});
        continue;
      }
      BeamHypothesis h{parent.tokens, x.score, 0};
      h.tokens.push_back(x.token);
      next.push_back(std::move(h));
      // Records which row of the old beam each new hypothesis extends, in step with next.
      parents.values.push_back(static_cast<std::uint32_t>(x.hypothesis));
      if (next.size() == BEAM_WIDTH) break;
    }

    if (!parents.values.empty()) {
      parents.shape = Shape{parents.values.size()};
      // Must come before the next step, so that the network's rows line up with the new beam.
      if (auto r = network.reorder(parents); !r) return std::unexpected(std::move(r.error()));
    }
    beam = std::move(next);

    const auto outputs = collect_exploratory_outputs(finished);
    // Stops once a full set of outputs exists and its worst is no lower than this step's best
    // score per token. A best of -6 at length 4 gives -1.5, so a worst output of -1.4 ends the
    // search.
    if (outputs.size() == BEAM_WIDTH && outputs.back().score >= best / length_before) break;
    // The loop condition reads beam.front(), which an empty beam does not have.
    if (beam.empty()) break;
  }
  return finished;
}

NeuralResult<std::vector<NeuralOutput>> exploratory_decode(const SearchNetwork& network,
                                                           std::string_view span) {
  auto finished = exploratory_search(network, span);
  if (!finished) return std::unexpected(std::move(finished.error()));
  return collect_exploratory_outputs(*finished);
}

NeuralResult<std::vector<NeuralOutput>> exploratory_decode(T5Model& model, std::string_view span) {
  return exploratory_decode(t5_search_network(model), span);
}

// Follows the text byte by byte from node 0. A failed lookup and a missing edge both count as not
// a word, and so does a mere prefix, because the last node must carry the word flag.
bool is_vocabulary_word(const PackedVocab& vocab, std::string_view text) {
  std::uint32_t node = 0;
  for (const char c : text) {
    auto child = vocab.child(node, static_cast<std::uint8_t>(c));
    if (!child || !*child) return false;
    node = **child;
  }
  if (node >= vocab.node_count) return false;
  const auto flags = vocab.node_flags(node);
  return flags && (*flags & PackedVocab::kWordFlag) != 0;
}

// Appends at most one exploratory candidate: the first, in the order given, that is not empty, not
// a vocabulary word and not already proposed. It goes last whatever its score, and the constrained
// results keep their order.
std::vector<NeuralOutput> merge_exploratory_output(std::vector<NeuralOutput> constrained,
                                                   std::vector<NeuralOutput> exploratory,
                                                   const PackedVocab& vocab) {
  for (auto& candidate : exploratory) {
    if (candidate.text.empty() || is_vocabulary_word(vocab, candidate.text)) continue;
    const bool proposed =
        std::any_of(constrained.begin(), constrained.end(),
                    [&](const NeuralOutput& c) { return c.text == candidate.text; });
    if (proposed) continue;
    constrained.push_back(std::move(candidate));
    break;
  }
  return constrained;
}

}  // namespace lotrevan
