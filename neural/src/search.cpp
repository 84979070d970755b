// What both beam searches share, and the constrained pass over the vocabulary trie.
#include "neural/src/search.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "neural/src/search_detail.h"
#include "neural/src/t5_model.h"

namespace lotrevan {

// Wraps the model in the three callbacks a beam search drives: start once per pass, then step and
// reorder in turn. They hold the model by reference, so it must outlive the network, and copies of
// the network share one encoder output.
SearchNetwork t5_search_network(T5Model& model) {
  // The encoder output lives between the calls of one pass; steps broadcast its single row
  // over the beam, so the cross-attention projects it once.
  auto encoded = std::make_shared<Tensor>();
  SearchNetwork network;
  network.start = [&model, encoded](const IdTensor& ids) -> NeuralResult<void> {
    // Cached keys and values from an earlier pass would otherwise be taken as the beginning of
    // this one.
    clear_kv_caches(model.encoder.blocks);
    clear_kv_caches(model.decoder.blocks);
    auto out = model.encoder.forward(ids, std::nullopt);
    if (!out) return std::unexpected(std::move(out.error()));
    *encoded = std::move(*out);
    return {};
  };
  // Feeds only the last token of each hypothesis, because the earlier ones are represented in the
  // decoder's caches. Row i of the beam must therefore match row i of those caches, and no
  // hypothesis may be empty.
  network.step = [&model, encoded](std::span<const BeamHypothesis> beam) {
    IdTensor last{{}, Shape{beam.size(), 1}};
    last.values.reserve(beam.size());
    for (const auto& h : beam) last.values.push_back(h.tokens.back());
    return model.decode(last, *encoded);
  };
  // Entry i of parents is the old beam row that new row i continues; one row may be named more
  // than once when several continuations share a parent.
  network.reorder = [&model](const IdTensor& parents) {
    return reorder_kv_caches(model.decoder.blocks, parents);
  };
  return network;
}

// Produces the task prefix, the lower-cased span and the end token, with one token per byte. If
// lower-casing fails, the span goes in as it came.
std::vector<std::uint32_t> encode_input(std::string_view span) {
  std::string lowered(span);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: full mappings (U+0130 to "i̇") and the Final_Sigma context.
  UCaseMap* map = ucasemap_open("", 0, &status);
  // ICU takes its lengths as int32, and this limit keeps the doubled buffer size within that
  // range. A longer span is left in its original case.
  if (U_SUCCESS(status) && span.size() <= static_cast<std::size_t>(INT32_MAX / 4)) {
    // Lower-casing lengthens a text by at most half; should ICU still ask for more room, the
    // buffer is resized once.
    std::string out(span.size() * 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      // ICU functions do nothing when given a failed status, so the overflow of the first attempt
      // has to be cleared before the second.
      status = U_ZERO_ERROR;
      const int32_t length =
          ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), span.data(),
                               static_cast<int32_t>(span.size()), &status);
      // On overflow ICU returns the length it needs, which sizes the second attempt.
      if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        out.assign(static_cast<std::size_t>(length), '\0');
        continue;
      }
      // A result that exactly fills the buffer leaves no room for a terminator. ICU reports that
      // as a warning, which still counts as success.
      if (U_SUCCESS(status) && length >= 0) {
        out.resize(static_cast<std::size_t>(length));
        lowered = std::move(out);
      }
      break;
    }
  }
  if (map != nullptr) ucasemap_close(map);

  std::vector<std::uint32_t> ids;
  ids.reserve(TASK_PREFIX.size() + lowered.size() + 1);
  // Going through unsigned char keeps bytes from 0x80 up positive where char is signed; otherwise
  // they would wrap to huge ids.
  for (const char c : TASK_PREFIX) ids.push_back(static_cast<unsigned char>(c) + BYTE_TOKEN_OFFSET);
  for (const char c : lowered) ids.push_back(static_cast<unsigned char>(c) + BYTE_TOKEN_OFFSET);
  ids.push_back(END_TOKEN);
  return ids;
}

// Subtracting the largest entry first keeps exp from overflowing: for {1000, 1000} the sum is 2
// and the result about 1000.69. A NaN is passed over for the maximum but still enters the sum, so
// the result is NaN. An empty row gives negative infinity.
float log_sum_exp(std::span<const float> row) {
  float m = -std::numeric_limits<float>::infinity();
  for (const float x : row) {
    if (!std::isnan(x) && x > m) m = x;
  }
  float s = -0.0f;
  for (const float x : row) s += std::exp(x - m);
  return m + std::log(s);
}

// Maps a float to an integer whose unsigned order runs from negative NaN through -0 and +0 up to
// positive NaN. Negative values have all their bits flipped so that larger magnitudes come lower:
// -0.0f gives 0x7FFFFFFF, just under the 0x80000000 of +0.0f.
std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : bits ^ 0x80000000u;
}

// Best score first. The integer keys keep this a valid sort order even with NaN scores, and ties
// go to the lower token, then the lower hypothesis, so the outcome does not depend on how the sort
// treats equals.
bool compare_expansions(const BeamExpansion& a, const BeamExpansion& b) {
  const std::uint32_t ka = total_order_key(a.score), kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  if (a.token != b.token) return a.token < b.token;
  return a.hypothesis < b.hypothesis;
}

float score_per_token(const FinishedHypothesis& finished) {
  return finished.score / static_cast<float>(finished.length);
}

// Ties keep the earliest index. An empty list also gives 0, so callers need at least one entry.
std::size_t worst_finished_index(std::span<const FinishedHypothesis> finished) {
  std::size_t worst = 0;
  for (std::size_t i = 1; i < finished.size(); ++i) {
    if (total_order_key(score_per_token(finished[i])) <
        total_order_key(score_per_token(finished[worst]))) {
      worst = i;
    }
  }
  return worst;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // These narrower bounds refuse overlong forms after E0 and F0, surrogates after ED, and code
      // points above U+10FFFF after F4.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (need == 0) {  // not a lead byte at all
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; an incomplete one is one U+FFFD.
    std::size_t got = 0;
    while (got < need && i + 1 + got < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + 1 + got]);
      const unsigned char min = got == 0 ? lo : 0x80, max = got == 0 ? hi : 0xBF;
      // The offending byte is not consumed, so it gets its own chance as a lead. E2 82 41 becomes
      // one U+FFFD followed by "A".
      if (c < min || c > max) break;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    i += 1 + got;
  }
  return out;
}

// Undoes the byte shift of encode_input. Index 0 is skipped because it holds the start token.
std::string tokens_to_bytes(std::span<const std::uint32_t> tokens) {
  std::string bytes;
  bytes.reserve(tokens.size());
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(tokens[i] - BYTE_TOKEN_OFFSET)));
  }
  return bytes;
}

std::vector<NeuralOutput> hypotheses_to_texts(std::span<const FinishedHypothesis> sorted) {
  std::vector<NeuralOutput> out;
  for (std::size_t i = 0; i < sorted.size() && i < BEAM_WIDTH; ++i) {
    out.push_back(
        {decode_utf8_lossy(tokens_to_bytes(sorted[i].tokens)), score_per_token(sorted[i])});
  }
  return out;
}

// Requires all axes before the last to multiply to k, so [1, k, vocab] and [k, 1, vocab] both
// pass. The zero case is split off to avoid dividing by an empty vocabulary axis.
NeuralResult<LogitRows> logit_rows(const Tensor& logits, std::size_t k) {
  if (logits.rank() == 0) return neural_error("logits have no vocab dimension");
  const std::size_t vocab = logits.shape.back();
  const auto count = checked_element_count(logits.shape);
  const bool fits = count && *count == logits.element_count() &&
                    (vocab == 0 ? *count == 0 : *count % vocab == 0 && *count / vocab == k);
  if (!fits) {
    return neural_error("logits of shape " + shape_text(logits.shape) + " do not hold " +
                        std::to_string(k) + " rows");
  }
  return LogitRows{logits, vocab};
}

// Adds the token's log-probability, its logit less the row's log-sum-exp, to the running score: -1
// with a logit of 2 and an lse of 2.5 gives -1.5.
NeuralResult<float> token_log_prob(std::span<const float> row, std::uint32_t token, float score,
                                   float lse) {
  if (token >= row.size()) {
    return neural_error("logits row of " + std::to_string(row.size()) +
                        " entries has no entry for token " + std::to_string(token));
  }
  return (score + row[token]) - lse;
}

NeuralResult<std::vector<NeuralOutput>> constrained_beam_search(const SearchNetwork& network,
                                                                const PackedVocab& vocab,
                                                                std::string_view span) {
  const std::vector<std::uint32_t> ids = encode_input(span);
  if (auto started = network.start(IdTensor{ids, Shape{1, ids.size()}}); !started) {
    return std::unexpected(std::move(started.error()));
  }
  // The pass begins with one hypothesis at trie node 0, holding just the start token.
  std::vector<BeamHypothesis> beam{BeamHypothesis{{START_TOKEN}, 0.0f, 0}};
  std::vector<FinishedHypothesis> finished;
  std::vector<BeamExpansion> expansions;

  // Hypotheses in a beam all have the same length, so the first speaks for the rest. The limit
  // counts the start token.
  while (beam.front().tokens.size() < MAX_HYPOTHESIS_TOKENS) {
    auto logits = network.step(beam);
    if (!logits) return std::unexpected(std::move(logits.error()));
    auto rows = logit_rows(*logits, beam.size());
    if (!rows) return std::unexpected(std::move(rows.error()));

    expansions.clear();
    for (std::size_t i = 0; i < beam.size(); ++i) {
      const auto row = rows->row(i);
      const float lse = log_sum_exp(row);
      const BeamHypothesis& h = beam[i];
      if (h.node >= vocab.node_count) return neural_error("packed vocab node is out of range");
      const auto flags = vocab.node_flags(h.node);
      if (!flags) return neural_error("packed vocab record is truncated");
      // A node that ends a word may finish here and still be extended below, as "car" and "cart"
      // would be.
      if ((*flags & PackedVocab::kWordFlag) != 0) {
        auto s = token_log_prob(row, END_TOKEN, h.score, lse);
        if (!s) return std::unexpected(std::move(s.error()));
        expansions.push_back({i, END_TOKEN, *s});
      }
      auto range = vocab.node_edges(h.node);
      if (!range) return std::unexpected(std::move(range.error()));
      for (std::uint64_t e = range->first; e < range->second; ++e) {
        if (e >= vocab.edge_count) return neural_error("packed vocab edge is out of range");
        const auto label = vocab.edge_label(e);
        if (!label) return neural_error("packed vocab record is truncated");
        const std::uint32_t token = std::uint32_t{*label} + BYTE_TOKEN_OFFSET;
        auto s = token_log_prob(row, token, h.score, lse);
        if (!s) return std::unexpected(std::move(s.error()));
        expansions.push_back({i, token, *s});
      }
    }

    std::sort(expansions.begin(), expansions.end(), compare_expansions);
    const float best =
        expansions.empty() ? -std::numeric_limits<float>::infinity() : expansions.front().score;
    // Taken before the beam is replaced, since the stop test needs the length that goes with the
    // scores in this round.
    const auto length_before = static_cast<float>(beam.front().tokens.size());

    std::vector<BeamHypothesis> next;
    next.reserve(BEAM_WIDTH);
    IdTensor parents{{}, Shape{0}};
    for (std::size_t rank = 0; rank < expansions.size(); ++rank) {
      const BeamExpansion& x = expansions[rank];
      const BeamHypothesis& parent = beam[x.hypothesis];
      if (x.token == END_TOKEN) {
        // An ending counts only among the top ranks; lower ones are dropped while the scan goes on
        // filling the next beam.
        if (rank >= BEAM_WIDTH) continue;
        finished.push_back({parent.tokens, parent.tokens.size(), x.score});
        if (finished.size() == BEAM_WIDTH + 1) {
          // The last entry moves into the evicted one's place (it may be the one evicted).
          const std::size_t worst = worst_finished_index(finished);
          if (worst != finished.size() - 1) finished[worst] = std::move(finished.back());
          finished.pop_back();
        }
        continue;
      }
      // The token came from one of this node's edges, so a missing child means the packed data
      // contradicts itself.
      auto child = vocab.child(parent.node, static_cast<std::uint8_t>(x.token - BYTE_TOKEN_OFFSET));
      if (!child) return std::unexpected(std::move(child.error()));
      if (!*child) return neural_error("packed vocab expansion edge disappeared");
      BeamHypothesis h{parent.tokens, x.score, **child};
      h.tokens.push_back(x.token);
      next.push_back(std::move(h));
      parents.values.push_back(static_cast<std::uint32_t>(x.hypothesis));
      // No ending is lost by stopping here: with the next beam full, the remaining ranks are
      // already at or beyond BEAM_WIDTH.
      if (next.size() == BEAM_WIDTH) break;
    }

    // The caches must follow the new beam before the next step. With no survivors there is no next
    // step, so nothing is reordered.
    if (!parents.values.empty()) {
      parents.shape = Shape{parents.values.size()};
      if (auto r = network.reorder(parents); !r) return std::unexpected(std::move(r.error()));
    }
    beam = std::move(next);

    if (finished.size() == BEAM_WIDTH) {
      float smallest = std::numeric_limits<float>::infinity();
      for (const auto& f : finished) {
        const float p = score_per_token(f);
        if (!std::isnan(p) && p < smallest) smallest = p;
      }
      // Stops once the weakest finished score per token is at least that of this round's best
      // expansion. A best of -6 at length 4 gives -1.5, so a smallest of -1.4 ends the search.
      if (smallest >= best / length_before) break;  // false when either side is NaN
    }
    // Also protects the loop condition, which reads the first hypothesis.
    if (beam.empty()) break;
  }

  // Stable, so equal scores stay in the order the list held them.
  std::stable_sort(finished.begin(), finished.end(),
                   [](const FinishedHypothesis& a, const FinishedHypothesis& b) {
                     return total_order_key(score_per_token(a)) >
                            total_order_key(score_per_token(b));
                   });
  return hypotheses_to_texts(finished);
}

NeuralResult<std::vector<NeuralOutput>> constrained_beam_search(T5Model& model,
                                                                const PackedVocab& vocab,
                                                                std::string_view span) {
  // The temporary network lasts until the search returns. The pass overwrites the model's caches,
  // so passes on one model must not overlap.
  return constrained_beam_search(t5_search_network(model), vocab, span);
}

}  // namespace lotrevan
