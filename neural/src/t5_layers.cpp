// The layers of the T5 network: projections, RMS norm, attention with its relative position
// bias and key/value cache, and the feed-forward sublayer.
#include "neural/src/t5_layers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "neural/src/t5_model.h"
#include "neural/src/tensor_ops.h"

namespace lotrevan {

// Runs the tensor arithmetic of the T5 sublayers and hands the first failing operation's error
// back to the caller. T5Attention::forward ties most of it together: it projects through T5Linear,
// splits into heads, joins cached keys, masks the scores, adds the position bias that
// relative_bias builds from relative_position_buckets, and merges the heads again. Attention keeps
// state between calls, the growing self-attention cache and the projected encoder output, so the
// steps of one sequence must run in order and the caches must be cleared before another begins.
// T5FeedForward::forward changes no state.
IdTensor relative_position_buckets(std::uint32_t q_start, std::uint32_t q_end, std::uint32_t m,
                                   std::uint32_t num_buckets, std::uint64_t max_distance) {
  const std::uint32_t rows = q_end - q_start;
  const std::uint32_t nb = num_buckets >> 1;
  const std::uint32_t me = num_buckets >> 2;
  const float me_f = static_cast<float>(me);
  const float log_span = std::log(static_cast<float>(max_distance) / me_f);
  const float log_buckets = static_cast<float>(nb - me);
  // The count is multiplied as size_t, since rows * m in 32 bits could wrap and allocate too
  // little.
  IdTensor out{std::vector<std::uint32_t>(std::size_t{rows} * m), Shape{rows, m}};
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint32_t i = q_start + row;
    for (std::uint32_t j = 0; j < m; ++j) {
      const bool after = j > i;
      // Taking the smaller position from the larger keeps the unsigned distance from wrapping.
      const std::uint32_t d = after ? j - i : i - j;
      std::uint32_t bucket;
      if (d < me) {
        bucket = after ? nb + d : d;
      } else {
        // With 32 buckets and max_distance 128, nb is 16 and me is 8. Distance 18 gives r = 8 ×
        // ln(2.25) / ln(16) ≈ 2.34, so fl is 2 and the bucket is 10 for a key before the query, 26
        // for one after it.
        const float r = log_buckets * (std::log(static_cast<float>(d) / me_f) / log_span);
        const std::uint32_t fl = saturating_f32_to_u32(r);
        // The min holds far keys in the last bucket of their own half: at distance 128 in that
        // example fl is 8, so 16 is cut to 15 and 32 to 31.
        bucket = after ? std::min(num_buckets - 1, me + nb + fl) : std::min(nb - 1, me + fl);
      }
      out.values[std::size_t{row} * m + j] = bucket;
    }
  }
  return out;
}

MaskTensor causal_mask(std::size_t n) {
  MaskTensor mask{std::vector<std::uint8_t>(n * n, 0), Shape{n, n}};
  for (std::size_t i = 0; i < n; ++i) {
    // Starting at i + 1 leaves a position visible to itself; n = 3 gives the rows 0 1 1, 0 0 1 and
    // 0 0 0.
    for (std::size_t j = i + 1; j < n; ++j) mask.values[i * n + j] = 1;
  }
  return mask;
}

NeuralResult<Tensor> T5Linear::forward(const Tensor& x) const {
  // Batched over every leading dimension, which is the broadcast weight of ranks 3 and 4.
  return matmul_transposed(x, weight);
}

NeuralResult<Tensor> T5LayerNorm::forward(const Tensor& x) const {
  return rms_norm(x, weight, static_cast<float>(epsilon));
}

namespace {

// (b, len, inner) to (b, H, len, d_kv).
NeuralResult<Tensor> split_heads(const Tensor& t, std::size_t heads, std::size_t d_kv) {
  auto r = reshape(t, Shape{t.dim(0), t.dim(1), heads, d_kv});
  if (!r) return r;
  // The reshape has to come first: the values of one position lie side by side, so shaping
  // straight to (b, H, len, d_kv) would mix positions between heads.
  return swap_dims_1_2(*r);
}

// The relative position bias (1, H, q_end − q_start, m) from the (N, H) table.
NeuralResult<Tensor> relative_bias(const Tensor& table, std::uint32_t q_start, std::uint32_t q_end,
                                   std::uint32_t m, std::uint32_t buckets,
                                   std::uint64_t max_distance) {
  // Without this check the unsigned row count would wrap to a huge size. It also catches a q_start
  // that wrapped in the caller because there were fewer keys than queries.
  if (q_end < q_start) {
    return neural_error("relative bias: query positions [" + std::to_string(q_start) + ", " +
                        std::to_string(q_end) + ") are reversed");
  }
  const IdTensor ids = relative_position_buckets(q_start, q_end, m, buckets, max_distance);
  auto looked = embedding(table, ids);  // (rows, m, H)
  if (!looked) return looked;
  const std::size_t rows = q_end - q_start, heads = table.dim(1);
  std::vector<float> out(looked->element_count());
  const auto values = looked->values();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t h = 0; h < heads; ++h) {
        // Moves the head axis from last to first. With one row, three keys and two heads, the
        // entry for key 0 and head 1 goes from index 1 to index 3.
        out[(h * rows + r) * m + j] = values[(r * m + j) * heads + h];
      }
    }
  }
  return Tensor::from_values(std::move(out), Shape{1, heads, rows, m});
}

}  // namespace

NeuralResult<AttentionOutput> T5Attention::forward(const Tensor& x,
                                                   const std::optional<Tensor>& position_bias,
                                                   const std::optional<Tensor>& key_value_states,
                                                   const std::optional<MaskTensor>& mask) {
  // Passing key_value_states is what makes this cross-attention; without it the queries, keys and
  // values all come from x.
  const Tensor& kv_input = key_value_states ? *key_value_states : x;
  if (x.rank() < 2)
    return neural_error("attention: input of shape " + shape_text(x.shape) + " has rank below 2");
  if (kv_input.rank() < 2) {
    return neural_error("attention: key/value input of shape " + shape_text(kv_input.shape) +
                        " has rank below 2");
  }
  const std::size_t b = x.dim(0), n = x.dim(1);

  auto q_proj = q.forward(x);
  if (!q_proj) return std::unexpected(std::move(q_proj.error()));
  auto qh = split_heads(*q_proj, num_heads, d_kv);
  if (!qh) return std::unexpected(std::move(qh.error()));

  Tensor keys, values;
  // The memo is matched by buffer identity, not by content. Holding the shared pointer keeps that
  // buffer alive, so its address cannot be reused by a different output; the two dimension checks
  // reject the same buffer under another batch size or length.
  const bool memo_hit =
      key_value_states && encoder_kv && encoder_kv_source == key_value_states->buffer &&
      encoder_kv->keys.dim(0) == kv_input.dim(0) && encoder_kv->keys.dim(2) == kv_input.dim(1);
  if (memo_hit) {
    keys = encoder_kv->keys;
    values = encoder_kv->values;
  } else {
    auto k_proj = k.forward(kv_input);
    if (!k_proj) return std::unexpected(std::move(k_proj.error()));
    auto v_proj = v.forward(kv_input);
    if (!v_proj) return std::unexpected(std::move(v_proj.error()));
    auto kh = split_heads(*k_proj, num_heads, d_kv);
    if (!kh) return std::unexpected(std::move(kh.error()));
    auto vh = split_heads(*v_proj, num_heads, d_kv);
    if (!vh) return std::unexpected(std::move(vh.error()));
    keys = std::move(*kh);
    values = std::move(*vh);
    if (key_value_states) {
      encoder_kv = KvCache{keys, values};
      encoder_kv_source = key_value_states->buffer;
    }
  }

  // Cross-attention stays out of this cache even when its flag is set, because its keys do not
  // grow from step to step.
  if (use_cache && !key_value_states) {
    if (kv_cache) {
      auto joined_keys = concat(kv_cache->keys, keys, 2);
      if (!joined_keys) return std::unexpected(std::move(joined_keys.error()));
      auto joined_values = concat(kv_cache->values, values, 2);
      if (!joined_values) return std::unexpected(std::move(joined_values.error()));
      keys = std::move(*joined_keys);
      values = std::move(*joined_values);
    }
    // Stored only after both joins succeed, so a failed concat leaves keys and values at equal
    // lengths. A cache of 4 positions and an x of 1 leave 5 here.
    kv_cache = KvCache{keys, values};
  }
  const std::size_t total = keys.rank() == 4 ? keys.dim(2) : 0;

  // Not scaled by √d_kv: the model was trained without it.
  auto scores = batched_matmul_transposed(*qh, keys);
  if (!scores) return std::unexpected(std::move(scores.error()));

  if (mask) {
    MaskTensor full{{},
                    Shape{b, num_heads, mask->shape.size() == 2 ? mask->shape[0] : 0,
                          mask->shape.size() == 2 ? mask->shape[1] : 0}};
    // Checked before the copies below, which rely on the mask holding exactly rows × columns
    // entries; the shape above falls back to zeros so that a mask of another rank is not indexed
    // out of range.
    if (mask->shape.size() != 2 || mask->values.size() != mask->shape[0] * mask->shape[1]) {
      return neural_error("attention: mask of shape " + shape_text(mask->shape) +
                          " is not a matrix");
    }
    full.values.reserve(b * num_heads * mask->values.size());
    for (std::size_t i = 0; i < b * num_heads; ++i) {
      full.values.insert(full.values.end(), mask->values.begin(), mask->values.end());
    }
    // Softmax turns −∞ into a weight of zero, so a hidden key adds nothing to the result.
    scores = masked_fill(*scores, full, -std::numeric_limits<float>::infinity());
    if (!scores) return std::unexpected(std::move(scores.error()));
  }

  std::optional<Tensor> used_bias;
  // A bias handed in wins over the layer's own table; with neither, the scores stay as they are.
  if (position_bias) {
    used_bias = *position_bias;
  } else if (relative_attention_bias) {
    const auto m32 = static_cast<std::uint32_t>(total);
    // With the cache on, x holds only the newest n positions. For 5 keys and n = 1 the bias is the
    // single row of query position 4; starting at 0 would give 5 rows for 1 query.
    const std::uint32_t q_start = use_cache ? m32 - static_cast<std::uint32_t>(n) : 0;
    auto bias = relative_bias(*relative_attention_bias, q_start, m32, m32,
                              relative_attention_num_buckets, relative_attention_max_distance);
    if (!bias) return std::unexpected(std::move(bias.error()));
    used_bias = std::move(*bias);
  }
  if (used_bias) {
    // After the mask, so a hidden key stays at −∞.
    scores = add(*scores, *used_bias);
    if (!scores) return std::unexpected(std::move(scores.error()));
  }

  auto weights = softmax_last(*scores);
  if (!weights) return std::unexpected(std::move(weights.error()));
  auto attended = batched_matmul(*weights, values);
  if (!attended) return std::unexpected(std::move(attended.error()));
  // Undoes split_heads: length goes back before heads, so the reshape can lay one position's heads
  // side by side.
  auto merged = swap_dims_1_2(*attended);
  if (!merged) return std::unexpected(std::move(merged.error()));
  auto flat = reshape(*merged, Shape{b, n, inner_dim});
  if (!flat) return std::unexpected(std::move(flat.error()));
  auto out = o.forward(*flat);
  if (!out) return std::unexpected(std::move(out.error()));
  // The bias is returned so that the caller can hand it to a later attention that has no table.
  return AttentionOutput{std::move(*out), std::move(used_bias)};
}

NeuralResult<Tensor> T5FeedForward::forward(const Tensor& x) const {
  auto h = layer_norm.forward(x);
  if (!h) return h;
  // Starts as an error, so a layer whose linears do not match its gated flag fails instead of
  // returning an empty tensor.
  NeuralResult<Tensor> inner = neural_error("feed-forward: no dense part");
  if (gated && wi_0 && wi_1) {
    auto a = wi_0->forward(*h);
    if (!a) return a;
    auto act = activate(*a, activation);
    if (!act) return act;
    auto g = wi_1->forward(*h);
    if (!g) return g;
    // Only the wi_0 branch goes through the activation; wi_1 scales it entry by entry as a plain
    // linear gate.
    inner = mul(*act, *g);
  } else if (!gated && wi) {
    auto a = wi->forward(*h);
    if (!a) return a;
    inner = activate(*a, activation);
  }
  if (!inner) return inner;
  auto y = wo.forward(*inner);
  if (!y) return y;
  // The residual adds the input as it was before the norm.
  return add(x, *y);
}

}  // namespace lotrevan
