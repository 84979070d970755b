#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "neural/src/neural_error.h"

namespace lotrevan {

// Where a tensor's values live; everything runs on the CPU.
enum class Device : std::uint8_t { Cpu };

using Shape = std::vector<std::size_t>;

// The product of a shape's sizes, or nothing when it does not fit 64 bits.
std::optional<std::size_t> checked_element_count(std::span<const std::size_t> shape);

// "[2, 3]": how error messages show a shape.
std::string shape_text(std::span<const std::size_t> shape);

// A row-major tensor of 32-bit floats. The values sit in one shared, immutable
// buffer, so copying a tensor is a shared handle to the same values; operations
// make new buffers. A default tensor has rank 0 and no buffer.
struct Tensor {
  std::shared_ptr<const std::vector<float>> buffer;
  Shape shape;

  // Takes over `values`; their count must be the shape's product.
  static NeuralResult<Tensor> from_values(std::vector<float> values, Shape shape);
  // A tensor of zeros; the shape's product must fit in memory terms (checked).
  static NeuralResult<Tensor> zeros(Shape shape);

  bool has_values() const { return buffer != nullptr; }
  std::size_t rank() const { return shape.size(); }
  // Size of dimension `i`; the caller checks the rank.
  std::size_t dim(std::size_t i) const { return shape[i]; }
  std::size_t element_count() const { return buffer ? buffer->size() : 0; }
  std::span<const float> values() const {
    return buffer ? std::span<const float>(*buffer) : std::span<const float>();
  }
};

// Token ids, bucket numbers and beam parents: unsigned 32-bit values, row-major.
struct IdTensor {
  std::vector<std::uint32_t> values;
  Shape shape;
};

// An attention mask: unsigned 8-bit values, row-major; non-zero hides a key.
struct MaskTensor {
  std::vector<std::uint8_t> values;
  Shape shape;
};

}  // namespace lotrevan
