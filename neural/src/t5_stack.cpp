// The encoder and decoder stacks, the decoding head and the decoder's caches.
#include <cmath>
#include <utility>

#include "neural/src/t5_layers.h"
#include "neural/src/t5_model.h"
#include "neural/src/tensor_ops.h"

namespace lotrevan {

// Turns token ids into hidden states through a stack of attention blocks, and the decoder's last
// position into one score per row of the output head. The stack embeds the ids, then hands two
// values from block to block: the hidden states, and a position bias that starts empty and is
// replaced by whatever the previous block returned. Inside a block each attention output is added
// to its unnormalised input before the next sublayer runs. Decoding state lives in caches inside
// the attention layers, which are cleared as a group or have their rows rearranged to follow the
// chosen beams.
NeuralResult<std::pair<Tensor, std::optional<Tensor>>> T5Block::forward(
    const Tensor& hidden, const std::optional<Tensor>& position_bias,
    const std::optional<Tensor>& encoder_output) {
  std::optional<MaskTensor> mask;
  if (is_decoder()) {
    if (hidden.rank() < 2) {
      return neural_error("block: hidden states of shape " + shape_text(hidden.shape) +
                          " have rank below 2");
    }
    // One position (every cached decoding step) needs no mask.
    if (hidden.dim(1) >= 2) mask = causal_mask(hidden.dim(1));
    if (!encoder_output) return neural_error("decoder block called without an encoder output");
  }

  auto normed = self_attention_norm.forward(hidden);
  if (!normed) return std::unexpected(std::move(normed.error()));
  auto self = self_attention.forward(*normed, position_bias, std::nullopt, mask);
  if (!self) return std::unexpected(std::move(self.error()));
  auto h = add(hidden, self->output);
  if (!h) return std::unexpected(std::move(h.error()));

  if (is_decoder()) {
    if (!cross_attention_norm) return neural_error("decoder block has no cross-attention norm");
    auto cross_normed = cross_attention_norm->forward(*h);
    if (!cross_normed) return std::unexpected(std::move(cross_normed.error()));
    auto cross =
        cross_attention->forward(*cross_normed, std::nullopt, encoder_output, std::nullopt);
    if (!cross) return std::unexpected(std::move(cross.error()));
    h = add(*h, cross->output);
    if (!h) return std::unexpected(std::move(h.error()));
  }

  auto out = feed_forward.forward(*h);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::pair{std::move(*out), std::move(self->position_bias)};
}

NeuralResult<Tensor> T5Stack::forward(const IdTensor& ids,
                                      const std::optional<Tensor>& encoder_output) {
  auto h = embedding(shared, ids);
  if (!h) return h;
  // Empty for the first block only; each later block is given the bias that the one before it
  // returned.
  std::optional<Tensor> bias;
  for (auto& block : blocks) {
    auto out = block.forward(*h, bias, encoder_output);
    if (!out) return std::unexpected(std::move(out.error()));
    h = std::move(out->first);
    bias = std::move(out->second);
  }
  return final_layer_norm.forward(*h);
}

NeuralResult<Tensor> T5Model::decode(const IdTensor& ids, const Tensor& encoder_output) {
  auto hidden = decoder.forward(ids, encoder_output);
  if (!hidden) return hidden;
  if (hidden->rank() != 3 || hidden->dim(1) == 0) {
    return neural_error("decode: hidden states of shape " + shape_text(hidden->shape) +
                        " have no last position");
  }
  const std::size_t b = hidden->dim(0), n = hidden->dim(1), d = hidden->dim(2);
  // The shape check above guarantees n is at least 1, so n - 1 cannot wrap. Hidden states of [2,
  // 5, 512] narrow to [2, 1, 512], and the reshape drops the middle dimension to give [2, 512].
  auto last = narrow(*hidden, 1, n - 1, 1);
  if (!last) return last;
  last = reshape(*last, Shape{b, d});
  if (!last) return last;
  if (!lm_head) {
    // Tied embeddings: the head multiplies by √d_model (taken in f64, applied in f32).
    const auto factor = static_cast<float>(std::sqrt(static_cast<double>(d_model)));
    // The rows of `shared` are the embedding vectors, so multiplying by its transpose scores each
    // batch row against every id and yields shape [b, rows of shared].
    return matmul_transposed(scale(*last, factor), shared);
  }
  return lm_head->forward(*last);
}

void clear_kv_caches(std::vector<T5Block>& blocks) {
  for (auto& block : blocks) {
    block.self_attention.kv_cache.reset();
    if (block.cross_attention) {
      block.cross_attention->kv_cache.reset();
      // The stored encoder pair and its source are dropped together, so neither can outlive the
      // other.
      block.cross_attention->encoder_kv.reset();
      block.cross_attention->encoder_kv_source.reset();
    }
  }
}

NeuralResult<void> reorder_attention_cache(T5Attention& attention, const IdTensor& parents) {
  if (!attention.kv_cache) return {};
  // Row i of the new cache is row parents[i] of the old one. Parents may repeat or leave rows out:
  // [0, 0, 2] continues beam 0 twice and drops beam 1.
  auto keys = index_select0(attention.kv_cache->keys, parents);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto values = index_select0(attention.kv_cache->values, parents);
  if (!values) return std::unexpected(std::move(values.error()));
  // Assigned only once both selections have succeeded, so an error leaves the old keys and values
  // in place as a matching pair.
  attention.kv_cache = KvCache{std::move(*keys), std::move(*values)};
  return {};
}

NeuralResult<void> reorder_kv_caches(std::vector<T5Block>& blocks, const IdTensor& parents) {
  for (auto& block : blocks) {
    // The first error ends the walk, with the blocks before it already reordered. A layer that has
    // no cache yet counts as success.
    if (auto r = reorder_attention_cache(block.self_attention, parents); !r) return r;
    if (block.cross_attention) {
      if (auto r = reorder_attention_cache(*block.cross_attention, parents); !r) return r;
    }
  }
  return {};
}

}  // namespace lotrevan
