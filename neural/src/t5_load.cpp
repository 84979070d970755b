// Binding a T5 model's tensors by name and shape, in the order that decides
// which fault a damaged image reports first.
#include <string>
#include <utility>

#include "neural/src/safetensors.h"
#include "neural/src/t5_model.h"

namespace lotrevan {
namespace {

// Builds a T5Model by asking a WeightSource for named tensors whose shapes are worked out from the
// Config. T5Model::load checks the sizes, binds the shared embedding, then loads the encoder
// stack, the decoder stack and, for untied embeddings, the output head; stacks load blocks, and
// blocks load their attentions, norms and feed-forward part, with push narrowing the name prefix
// at each level. The first failure is passed up through pass_on and the partly built model is
// dropped. The size check has to come first, because the later casts and products do not check for
// overflow.
template <typename T>
std::unexpected<NeuralError> pass_on(NeuralResult<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// a × b, or nothing when it overflows.
std::optional<std::size_t> product(std::uint64_t a, std::uint64_t b) {
  // Dividing tests the limit without doing the multiplication that might wrap; a zero a is let
  // through first, as it cannot be divided by and its product is simply 0.
  if (a != 0 && b > SIZE_MAX / a) return std::nullopt;
  return static_cast<std::size_t>(a * b);
}

// Every size the configuration implies is checked before a tensor is read, so a
// damaged configuration cannot make a shape wrap around.
NeuralResult<void> check_sizes(const Config& config) {
  struct Pair {
    const char* what;
    std::uint64_t a;
    std::uint64_t b;
    bool may_be_zero;
  };
  // The order decides which fault is reported. Once the first two pairs pass, d_model and
  // num_heads are known to be nonzero, so a zero in the last two can only come from d_ff or the
  // bucket count.
  const Pair pairs[] = {
      {"vocab_size × d_model", config.vocab_size, config.d_model, false},
      {"num_heads × d_kv", config.num_heads, config.d_kv, false},
      {"d_ff × d_model", config.d_ff, config.d_model, true},
      {"relative_attention_num_buckets × num_heads", config.relative_attention_num_buckets,
       config.num_heads, true},
  };
  for (const auto& pair : pairs) {
    const auto size = product(pair.a, pair.b);
    if (!size) return neural_error(std::string("model size ") + pair.what + " overflows");
    if (*size == 0 && !pair.may_be_zero) {
      return neural_error(std::string("model size ") + pair.what + " is zero");
    }
    // Each tensor's bytes must also be countable.
    if (*size > SIZE_MAX / sizeof(float)) {
      // A count can fit while its bytes do not: with a 64-bit size_t, 2^62 floats are countable
      // but need 2^64 bytes.
      return neural_error(std::string("model size ") + pair.what + " overflows");
    }
  }
  return {};
}

std::size_t attention_inner_dim(const Config& config) {
  // Multiplies unchecked, relying on check_sizes having accepted num_heads × d_kv; 6 heads of 64
  // give 384.
  return static_cast<std::size_t>(config.num_heads * config.d_kv);
}

}  // namespace

NeuralResult<T5Linear> T5Linear::load(std::size_t in, std::size_t out,
                                      const WeightSource& weights) {
  // Rows are outputs and columns are inputs, the reverse of the parameter order, because forward
  // multiplies by the transposed weight.
  const std::size_t shape[] = {out, in};
  auto weight = weights.get("weight", shape);
  if (!weight) return pass_on(weight);
  return T5Linear{std::move(*weight)};
}

NeuralResult<T5LayerNorm> T5LayerNorm::load(std::size_t size, double epsilon,
                                            const WeightSource& weights) {
  const std::size_t shape[] = {size};
  auto weight = weights.get("weight", shape);
  if (!weight) return pass_on(weight);
  // Epsilon comes from the configuration, not from the weights, and stays a double until forward
  // narrows it.
  return T5LayerNorm{std::move(*weight), epsilon};
}

NeuralResult<T5Attention> T5Attention::load(bool has_relative_attention_bias, bool decoder,
                                            const WeightSource& weights, const Config& config) {
  const auto d_model = static_cast<std::size_t>(config.d_model);
  const std::size_t inner = attention_inner_dim(config);
  T5Attention attention;
  // The pointers lead into the local attention, so the loop fills its members directly, and the q,
  // k, v order fixes which missing projection is reported first.
  const std::pair<const char*, T5Linear*> projections[] = {
      {"q", &attention.q}, {"k", &attention.k}, {"v", &attention.v}};
  for (const auto& [name, linear] : projections) {
    auto loaded = T5Linear::load(d_model, inner, weights.push(name));
    if (!loaded) return pass_on(loaded);
    *linear = std::move(*loaded);
  }
  // The sizes are swapped here because o leads from the joined heads back to d_model.
  auto o = T5Linear::load(inner, d_model, weights.push("o"));
  if (!o) return pass_on(o);
  attention.o = std::move(*o);
  // Without a table the optional stays empty, and forward then uses a bias only if its caller
  // passes one.
  if (has_relative_attention_bias) {
    const std::size_t shape[] = {static_cast<std::size_t>(config.relative_attention_num_buckets),
                                 static_cast<std::size_t>(config.num_heads)};
    auto bias = weights.get("relative_attention_bias.weight", shape);
    if (!bias) return pass_on(bias);
    attention.relative_attention_bias = std::move(*bias);
  }
  attention.num_heads = static_cast<std::size_t>(config.num_heads);
  attention.d_kv = static_cast<std::size_t>(config.d_kv);
  attention.inner_dim = inner;
  // Bucket numbers are 32-bit; a wider count wraps as the bucket arithmetic does.
  attention.relative_attention_num_buckets =
      static_cast<std::uint32_t>(config.relative_attention_num_buckets);
  attention.relative_attention_max_distance = config.relative_attention_max_distance;
  // Both conditions are needed. An encoder attention with the flag set would append its keys to
  // those of the previous input. Cross-attention in the decoder gets the flag too, but forward
  // ignores it when key/value states are passed.
  attention.use_cache = decoder && config.use_cache;
  return attention;
}

NeuralResult<T5FeedForward> T5FeedForward::load(const WeightSource& weights, const Config& config) {
  const auto d_model = static_cast<std::size_t>(config.d_model);
  const auto d_ff = static_cast<std::size_t>(config.d_ff);
  T5FeedForward ff;
  auto norm = T5LayerNorm::load(d_model, config.layer_norm_epsilon, weights.push("layer_norm"));
  if (!norm) return pass_on(norm);
  ff.layer_norm = std::move(*norm);
  ff.gated = config.feed_forward_proj.gated;
  ff.activation = config.feed_forward_proj.activation;
  const WeightSource dense = weights.push("DenseReluDense");
  // Fills the slot only on success, so a present optional means a loaded linear, which is what
  // forward tests before using it.
  auto load_in = [&](const char* name, std::optional<T5Linear>& slot) -> NeuralResult<void> {
    auto linear = T5Linear::load(d_model, d_ff, dense.push(name));
    if (!linear) return pass_on(linear);
    slot = std::move(*linear);
    return {};
  };
  // Only the linears of the configured form are requested, so weights without the other form's
  // names still load.
  if (ff.gated) {
    if (auto r = load_in("wi_0", ff.wi_0); !r) return pass_on(r);
    if (auto r = load_in("wi_1", ff.wi_1); !r) return pass_on(r);
  } else if (auto r = load_in("wi", ff.wi); !r) {
    return pass_on(r);
  }
  // Shared by both forms: the gated product has the same d_ff width as the plain activation.
  auto wo = T5Linear::load(d_ff, d_model, dense.push("wo"));
  if (!wo) return pass_on(wo);
  ff.wo = std::move(*wo);
  return ff;
}

NeuralResult<T5Block> T5Block::load(bool has_relative_attention_bias, bool decoder,
                                    const WeightSource& weights, const Config& config) {
  const auto d_model = static_cast<std::size_t>(config.d_model);
  const double epsilon = config.layer_norm_epsilon;
  T5Block block;
  const WeightSource layer0 = weights.push("layer.0");
  auto self_attention =
      T5Attention::load(has_relative_attention_bias, decoder, layer0.push("SelfAttention"), config);
  if (!self_attention) return pass_on(self_attention);
  block.self_attention = std::move(*self_attention);
  auto self_norm = T5LayerNorm::load(d_model, epsilon, layer0.push("layer_norm"));
  if (!self_norm) return pass_on(self_norm);
  block.self_attention_norm = std::move(*self_norm);
  // The configuration's is_decoder decides whether cross-attention exists, while the decoder
  // argument only reaches the attentions' cache flag. The two must agree, as they do in the copies
  // T5Model::load makes.
  if (config.is_decoder) {
    const WeightSource layer1 = weights.push("layer.1");
    // Passing false asks for no position table: cross-attention has none of its own.
    auto cross = T5Attention::load(false, decoder, layer1.push("EncDecAttention"), config);
    if (!cross) return pass_on(cross);
    block.cross_attention = std::move(*cross);
    auto cross_norm = T5LayerNorm::load(d_model, epsilon, layer1.push("layer_norm"));
    if (!cross_norm) return pass_on(cross_norm);
    block.cross_attention_norm = std::move(*cross_norm);
  }
  // The feed-forward part comes last in a block, so its number depends on the cross-attention:
  // layer.1 in an encoder block, layer.2 in a decoder block.
  auto ff = T5FeedForward::load(weights.push(config.is_decoder ? "layer.2" : "layer.1"), config);
  if (!ff) return pass_on(ff);
  block.feed_forward = std::move(*ff);
  return block;
}

NeuralResult<T5Stack> T5Stack::load(bool decoder, const WeightSource& weights, const Tensor& shared,
                                    const Config& config) {
  T5Stack stack;
  stack.shared = shared;
  const WeightSource blocks = weights.push("block");
  // No room is reserved from the layer count: a damaged count fails at the first
  // block the image lacks.
  for (std::uint64_t i = 0; i < config.num_layers; ++i) {
    // Only block 0 owns a position table; later blocks depend on the bias it computes being
    // carried along.
    auto block = T5Block::load(i == 0, decoder, blocks.push(std::to_string(i)), config);
    if (!block) return pass_on(block);
    stack.blocks.push_back(std::move(*block));
  }
  auto norm = T5LayerNorm::load(static_cast<std::size_t>(config.d_model), config.layer_norm_epsilon,
                                weights.push("final_layer_norm"));
  if (!norm) return pass_on(norm);
  stack.final_layer_norm = std::move(*norm);
  return stack;
}

NeuralResult<T5Model> T5Model::load(const WeightSource& weights, const Config& config) {
  if (!config.is_encoder_decoder) return neural_error("assertion failed: cfg.is_encoder_decoder");
  // Must run before the casts and shapes below, which assume that the products fit and that
  // vocab_size, d_model, num_heads and d_kv are nonzero.
  if (auto sizes = check_sizes(config); !sizes) return std::unexpected(std::move(sizes.error()));
  const std::size_t embedding_shape[] = {static_cast<std::size_t>(config.vocab_size),
                                         static_cast<std::size_t>(config.d_model)};
  // The embedding may be stored under either name. If both are absent, the error concerns the
  // decoder name, since that is the one requested.
  auto shared = weights.get(
      weights.contains("shared.weight") ? "shared.weight" : "decoder.embed_tokens.weight",
      embedding_shape);
  if (!shared) return pass_on(shared);

  // Each stack gets its own copy of the configuration, because T5Stack::load and T5Block::load
  // read the role and layer count from it.
  Config encoder_config = config;
  encoder_config.is_decoder = false;
  // The encoder takes its whole input in one call, so it has no earlier positions to keep.
  encoder_config.use_cache = false;
  encoder_config.is_encoder_decoder = false;
  Config decoder_config = config;
  decoder_config.is_decoder = true;
  decoder_config.is_encoder_decoder = false;
  // The decoder may have its own depth: num_layers 12 with num_decoder_layers 4 loads 12 encoder
  // and 4 decoder blocks, and an unset value gives 12 of both.
  decoder_config.num_layers = config.num_decoder_layers.value_or(config.num_layers);

  T5Model model;
  auto encoder = T5Stack::load(false, weights.push("encoder"), *shared, encoder_config);
  if (!encoder) return pass_on(encoder);
  model.encoder = std::move(*encoder);
  auto decoder = T5Stack::load(true, weights.push("decoder"), *shared, decoder_config);
  if (!decoder) return pass_on(decoder);
  model.decoder = std::move(*decoder);
  model.d_model = config.d_model;
  model.tie_word_embeddings = config.tie_word_embeddings;
  // With tied embeddings no head is requested and lm_head stays empty, so weights lacking lm_head
  // still load.
  if (!config.tie_word_embeddings) {
    auto head =
        T5Linear::load(static_cast<std::size_t>(config.d_model),
                       static_cast<std::size_t>(config.vocab_size), weights.push("lm_head"));
    if (!head) return pass_on(head);
    model.lm_head = std::move(*head);
  }
  // Moved only now, after both stacks have taken their copy; moving it earlier would hand them an
  // emptied tensor.
  model.shared = std::move(*shared);
  model.device = Device::Cpu;
  return model;
}

}  // namespace lotrevan
