/*
 * Builds a small model in memory as two matching halves, a JSON configuration and a list of float
 * tensors, both derived from the same fields. A test changes the fields first and then calls both
 * methods, so that the shapes announced in the configuration agree with the tensors. Neither
 * method changes the object, and repeated calls give the same result.
 */
#pragma once

// Test-only description of a tiny T5 model: its config.json and the tensors of
// its safetensors image, named and shaped as the loader expects them.

#include <string>
#include <vector>

#include "tools/pack/src/pack_writer.h"

namespace lotrevan::testing {

struct TinyT5 {
  std::size_t vocab = 6, d_model = 4, d_kv = 2, heads = 2, d_ff = 3, buckets = 4;
  std::size_t layers = 2;
  // When unset, the decoder gets as many blocks as the encoder and the configuration omits the
  // key.
  std::optional<std::size_t> decoder_layers;
  bool gated = false;
  bool tied = true;
  bool embedding_as_shared = true;  // else decoder.embed_tokens.weight
  bool encoder_decoder = true;

  // The feed-forward and decoder-layer keys appear only when their fields are set, so the default
  // model also exercises a configuration without them.
  std::string config_json() const {
    std::string text =
        "{\"vocab_size\":" + std::to_string(vocab) + ",\"d_model\":" + std::to_string(d_model) +
        ",\"d_kv\":" + std::to_string(d_kv) + ",\"d_ff\":" + std::to_string(d_ff) +
        ",\"num_layers\":" + std::to_string(layers) + ",\"num_heads\":" + std::to_string(heads) +
        ",\"relative_attention_num_buckets\":" + std::to_string(buckets) +
        ",\"dropout_rate\":0.1,\"layer_norm_epsilon\":1e-6,"
        "\"initializer_factor\":1.0,\"pad_token_id\":0,\"eos_token_id\":1";
    text += std::string(",\"is_encoder_decoder\":") + (encoder_decoder ? "true" : "false");
    text += std::string(",\"tie_word_embeddings\":") + (tied ? "true" : "false");
    if (gated) text += ",\"feed_forward_proj\":\"gated-gelu\"";
    if (decoder_layers) text += ",\"num_decoder_layers\":" + std::to_string(*decoder_layers);
    return text + "}";
  }

  // Every tensor in the loader's read order; the values count up so that each
  // tensor differs.
  std::vector<SafetensorsEntry> entries() const {
    std::vector<SafetensorsEntry> out;
    float next = 0.0f;
    // next runs on across calls, so the order of calls fixes both the order and the contents of
    // the tensors. With the defaults the embedding holds 24 values, 0.25 to 6.0, and the next
    // tensor starts at 6.25. Steps of 0.25 stay exact in a float at these sizes.
    auto add = [&](std::string name, Shape shape) {
      std::size_t count = 1;
      for (auto d : shape) count *= d;
      std::vector<float> values(count);
      for (auto& v : values) v = (next += 0.25f);
      out.push_back(f32_entry(std::move(name), std::move(shape), values));
    };
    // The projections' width is independent of d_model. The defaults make both 4, so a test that
    // must tell the two apart has to change d_kv, heads or d_model.
    const std::size_t inner = heads * d_kv;
    add(embedding_as_shared ? "shared.weight" : "decoder.embed_tokens.weight", {vocab, d_model});
    auto attention = [&](const std::string& p, bool bias) {
      for (const char* n : {"q", "k", "v"}) add(p + "." + n + ".weight", {inner, d_model});
      add(p + ".o.weight", {d_model, inner});
      if (bias) add(p + ".relative_attention_bias.weight", {buckets, heads});
    };
    auto stack = [&](const std::string& s, std::size_t count, bool decoder) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::string b = s + ".block." + std::to_string(i);
        // Only the first block of each stack carries the relative position table; cross-attention
        // has none.
        attention(b + ".layer.0.SelfAttention", i == 0);
        add(b + ".layer.0.layer_norm.weight", {d_model});
        if (decoder) {
          attention(b + ".layer.1.EncDecAttention", false);
          add(b + ".layer.1.layer_norm.weight", {d_model});
        }
        // Cross-attention takes layer 1 in a decoder block, which moves the feed-forward part to
        // layer 2.
        const std::string ff = b + (decoder ? ".layer.2" : ".layer.1");
        add(ff + ".layer_norm.weight", {d_model});
        if (gated) {
          add(ff + ".DenseReluDense.wi_0.weight", {d_ff, d_model});
          add(ff + ".DenseReluDense.wi_1.weight", {d_ff, d_model});
        } else {
          add(ff + ".DenseReluDense.wi.weight", {d_ff, d_model});
        }
        add(ff + ".DenseReluDense.wo.weight", {d_model, d_ff});
      }
      add(s + ".final_layer_norm.weight", {d_model});
    };
    stack("encoder", layers, false);
    stack("decoder", decoder_layers.value_or(layers), true);
    // A tied model has no output matrix of its own, so the tensor is listed only for an untied
    // one.
    if (!tied) add("lm_head.weight", {vocab, d_model});
    return out;
  }
};

}  // namespace lotrevan::testing
