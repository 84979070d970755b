/*
 * Computes shape products without overflow and builds tensors only when the number of values
 * equals that product, which the operations rely on when they index a buffer.
 */
#include "neural/src/tensor.h"

#include <utility>

namespace lotrevan {

std::optional<std::size_t> checked_element_count(std::span<const std::size_t> shape) {
  std::size_t count = 1;
  for (const std::size_t d : shape) {
    // Dividing first detects the overflow before it happens, and the zero test avoids dividing by
    // zero. An empty shape leaves the count at 1, so a rank-0 tensor needs one value.
    if (d != 0 && count > SIZE_MAX / d) return std::nullopt;
    count *= d;
  }
  return count;
}

std::string shape_text(std::span<const std::size_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  text += ']';
  return text;
}

NeuralResult<Tensor> Tensor::from_values(std::vector<float> values, Shape shape) {
  const auto count = checked_element_count(shape);
  if (!count || *count != values.size()) {
    return neural_error("shape " + shape_text(shape) + " does not hold " +
                        std::to_string(values.size()) + " values");
  }
  return Tensor{std::make_shared<const std::vector<float>>(std::move(values)), std::move(shape)};
}

NeuralResult<Tensor> Tensor::zeros(Shape shape) {
  const auto count = checked_element_count(shape);
  // A vector of floats cannot hold more than max_size() elements.
  if (!count || *count > std::vector<float>().max_size()) {
    return neural_error("shape " + shape_text(shape) + " is too large");
  }
  // The size test above comes first because the vector constructor would throw on a larger count
  // instead of returning an error.
  return from_values(std::vector<float>(*count, 0.0f), std::move(shape));
}

}  // namespace lotrevan
