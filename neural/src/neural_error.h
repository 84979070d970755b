#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace lotrevan {

// An error of the neural subsystem: a message over a chain of underlying causes.
// `chain` holds the outermost message first; it is never empty.
struct NeuralError {
  std::vector<std::string> chain;

  static NeuralError message(std::string text) { return NeuralError{{std::move(text)}}; }

  // The same error under one more outer message.
  NeuralError context(std::string outer) && {
    chain.insert(chain.begin(), std::move(outer));
    return std::move(*this);
  }

  // Display form: the outermost message alone.
  const std::string& display() const { return chain.front(); }
  // Alternate form: every message of the chain joined with ": ".
  std::string alternate() const {
    std::string text = chain.front();
    for (std::size_t i = 1; i < chain.size(); ++i) text.append(": ").append(chain[i]);
    return text;
  }

  friend bool operator==(const NeuralError&, const NeuralError&) = default;
};

template <typename T>
using NeuralResult = std::expected<T, NeuralError>;

inline std::unexpected<NeuralError> neural_error(std::string text) {
  return std::unexpected(NeuralError::message(std::move(text)));
}

}  // namespace lotrevan
