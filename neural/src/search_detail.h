#pragma once

// Pieces the two search passes share; not for use outside them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "neural/src/neural_error.h"
#include "neural/src/tensor.h"

namespace lotrevan {

// A (k, V) logits tensor read as k rows.
struct LogitRows {
  Tensor logits;
  std::size_t width = 0;

  std::span<const float> row(std::size_t i) const {
    return logits.values().subspan(i * width, width);
  }
};

// The logits of one step as k rows; an error when they have no last dimension or the wrong
// number of rows.
NeuralResult<LogitRows> logit_rows(const Tensor& logits, std::size_t k);

// (score + row[token]) − lse in f32; an error, never a read past the row, when it is short.
NeuralResult<float> token_log_prob(std::span<const float> row, std::uint32_t token, float score,
                                   float lse);

// The bytes of a hypothesis' tokens after the start token: (t − 3) mod 256.
std::string tokens_to_bytes(std::span<const std::uint32_t> tokens);

}  // namespace lotrevan
