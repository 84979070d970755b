#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "neural/src/config.h"
#include "neural/src/neural_error.h"
#include "neural/src/tensor.h"

namespace lotrevan {

class WeightSource;  // named tensors of a safetensors image (safetensors.h)

// Keys and values of every position seen so far, each (b, H, length, d_kv).
// Both are present or the cache is empty (no KvCache at all).
struct KvCache {
  Tensor keys;
  Tensor values;
};

// y = x Wᵀ with W of shape (out, in); no bias.
struct T5Linear {
  Tensor weight;

  static NeuralResult<T5Linear> load(std::size_t in, std::size_t out, const WeightSource& weights);
  NeuralResult<Tensor> forward(const Tensor& x) const;
};

// RMS norm over the last dimension, scaled by `weight` (d_model).
struct T5LayerNorm {
  Tensor weight;
  double epsilon = 0.0;

  static NeuralResult<T5LayerNorm> load(std::size_t size, double epsilon,
                                        const WeightSource& weights);
  NeuralResult<Tensor> forward(const Tensor& x) const;
};

// The output of one attention and the position bias it used, if any.
struct AttentionOutput {
  Tensor output;
  std::optional<Tensor> position_bias;
};

struct T5Attention {
  T5Linear q;
  T5Linear k;
  T5Linear v;
  T5Linear o;
  std::size_t num_heads = 0;
  std::size_t d_kv = 0;
  std::size_t inner_dim = 0;                      // num_heads × d_kv
  std::optional<Tensor> relative_attention_bias;  // (N, H), first self-attention only
  std::uint32_t relative_attention_num_buckets = 0;
  std::uint64_t relative_attention_max_distance = 0;
  bool use_cache = false;
  std::optional<KvCache> kv_cache;
  // Cross-attention only: keys and values of the encoder output last attended to, and that
  // output's buffer. Buffers are immutable, so the same buffer means the same keys and values
  // and one pass projects its encoder output once (cleared with the caches).
  std::optional<KvCache> encoder_kv;
  std::shared_ptr<const std::vector<float>> encoder_kv_source;

  static NeuralResult<T5Attention> load(bool has_relative_attention_bias, bool decoder,
                                        const WeightSource& weights, const Config& config);
  // Updates the cache (self-attention with the cache flag), so it needs sole use.
  NeuralResult<AttentionOutput> forward(const Tensor& x, const std::optional<Tensor>& position_bias,
                                        const std::optional<Tensor>& key_value_states,
                                        const std::optional<MaskTensor>& mask);
};

// The feed-forward sublayer: its norm and one dense part, plain (wi, wo) or
// gated (wi_0, wi_1, wo). Exactly the linears of its form are present.
struct T5FeedForward {
  T5LayerNorm layer_norm;
  bool gated = false;
  std::optional<T5Linear> wi;    // plain form
  std::optional<T5Linear> wi_0;  // gated form
  std::optional<T5Linear> wi_1;  // gated form
  T5Linear wo;
  Activation activation = Activation::Gelu;

  static NeuralResult<T5FeedForward> load(const WeightSource& weights, const Config& config);
  // x plus the dense part applied to the normed x.
  NeuralResult<Tensor> forward(const Tensor& x) const;
};

struct T5Block {
  T5Attention self_attention;
  T5LayerNorm self_attention_norm;
  std::optional<T5Attention> cross_attention;  // decoder blocks only
  std::optional<T5LayerNorm> cross_attention_norm;
  T5FeedForward feed_forward;

  bool is_decoder() const { return cross_attention.has_value(); }

  static NeuralResult<T5Block> load(bool has_relative_attention_bias, bool decoder,
                                    const WeightSource& weights, const Config& config);
  // Hidden states and the carried position bias after this block.
  NeuralResult<std::pair<Tensor, std::optional<Tensor>>> forward(
      const Tensor& hidden, const std::optional<Tensor>& position_bias,
      const std::optional<Tensor>& encoder_output);
};

struct T5Stack {
  Tensor shared;  // (V, d_model), the same buffer in both stacks and the model
  std::vector<T5Block> blocks;
  T5LayerNorm final_layer_norm;

  static NeuralResult<T5Stack> load(bool decoder, const WeightSource& weights, const Tensor& shared,
                                    const Config& config);
  // Token ids (b, n) to hidden states (b, n, d_model). The decoder needs the
  // encoder output (b, s, d_model); the encoder takes none.
  NeuralResult<Tensor> forward(const IdTensor& ids, const std::optional<Tensor>& encoder_output);
};

struct T5Model {
  T5Stack encoder;
  T5Stack decoder;
  std::uint64_t d_model = 0;
  bool tie_word_embeddings = true;
  std::optional<T5Linear> lm_head;  // present exactly when the embeddings are untied
  Tensor shared;
  Device device = Device::Cpu;

  // Binds every tensor the configuration implies; the first missing or
  // misshapen one, in load order, is the error.
  static NeuralResult<T5Model> load(const WeightSource& weights, const Config& config);
  // Logits (b, V) of the last position for decoder ids (b, n).
  NeuralResult<Tensor> decode(const IdTensor& ids, const Tensor& encoder_output);
};

void clear_kv_caches(std::vector<T5Block>& blocks);
// Row j of every cache becomes the former row parents[j]; stops at the first error.
NeuralResult<void> reorder_kv_caches(std::vector<T5Block>& blocks, const IdTensor& parents);
NeuralResult<void> reorder_attention_cache(T5Attention& attention, const IdTensor& parents);

}  // namespace lotrevan
