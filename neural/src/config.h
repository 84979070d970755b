#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/src/json_reader.h"

namespace lotrevan {

// The activation functions of the feed-forward sublayers.
enum class Activation : std::uint8_t {
  Gelu,     // erf form
  NewGelu,  // tanh approximation
  Relu,
  Relu2,
  Relu6,
  Silu,
  Sigmoid,
  HardSigmoid,
  Swiglu,
  Swish,
  HardSwish,
  GeluPytorchTanh,  // tanh approximation, like NewGelu
};

// `feed_forward_proj`: whether the feed-forward is gated, and its activation.
struct FeedForwardActivation {
  bool gated = false;
  Activation activation = Activation::Gelu;

  friend bool operator==(const FeedForwardActivation&, const FeedForwardActivation&) = default;
};

// A T5 model's configuration, as its config.json gives it. Field order is the
// order of the document's array form.
struct Config {
  std::uint64_t vocab_size = 0;
  std::uint64_t d_model = 0;
  std::uint64_t d_kv = 0;
  std::uint64_t d_ff = 0;
  std::uint64_t num_layers = 0;
  std::optional<std::uint64_t> num_decoder_layers;
  std::uint64_t num_heads = 0;
  std::uint64_t relative_attention_num_buckets = 0;
  std::uint64_t relative_attention_max_distance = 128;
  double dropout_rate = 0.0;
  double layer_norm_epsilon = 0.0;
  double initializer_factor = 0.0;
  FeedForwardActivation feed_forward_proj;
  bool tie_word_embeddings = true;
  bool is_decoder = false;
  bool is_encoder_decoder = false;
  bool use_cache = true;
  std::uint64_t pad_token_id = 0;
  std::uint64_t eos_token_id = 0;
  std::optional<std::uint64_t> decoder_start_token_id;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads config.json. Errors found while reading carry " at line L column C".
JsonResult<Config> parse_config_json(std::string_view text);
// The same rules over bytes not yet known to be UTF-8: keys and string values
// that are read must be UTF-8; skipped values are checked for syntax only.
JsonResult<Config> parse_config_slice(std::span<const std::byte> bytes);

}  // namespace lotrevan
