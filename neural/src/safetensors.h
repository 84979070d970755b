#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "neural/src/file_access.h"
#include "neural/src/neural_error.h"
#include "neural/src/tensor.h"

namespace lotrevan {

// Element types a weight may be stored in; all are read as 32-bit floats.
enum class StoredType : std::uint8_t { F32, F16, BF16, F64 };

struct StoredTensor {
  StoredType dtype = StoredType::F32;
  Shape shape;
  std::uint64_t begin = 0;  // byte offsets into the data that follows the header
  std::uint64_t end = 0;
};

// A safetensors image: a u64 header length, a JSON header naming each tensor's
// element type, shape and byte range, then the data. Opening checks the whole
// header (ranges inside the data, not overlapping, sized as the shape says)
// before any tensor is read.
class SafetensorsImage {
 public:
  // Headers beyond this are refused before they are read.
  static constexpr std::uint64_t kMaxHeaderSize = 100'000'000;

  static NeuralResult<SafetensorsImage> from_mapped(MappedFile file);
  static NeuralResult<SafetensorsImage> from_buffer(std::vector<std::byte> buffer);

  bool contains(std::string_view name) const;
  // The tensor as 32-bit floats; its stored shape must equal `expected`.
  NeuralResult<Tensor> get(std::string_view name, std::span<const std::size_t> expected) const;
  const std::unordered_map<std::string, StoredTensor>& tensors() const { return tensors_; }

 private:
  static NeuralResult<SafetensorsImage> open(SafetensorsImage image);
  std::span<const std::byte> image_bytes() const;

  std::variant<MappedFile, std::vector<std::byte>> storage_;
  std::span<const std::byte> data_;  // the bytes after the header
  std::unordered_map<std::string, StoredTensor> tensors_;
};

// The tensors of an image under a dotted name prefix ("encoder.block.0").
class WeightSource {
 public:
  explicit WeightSource(const SafetensorsImage& image, std::string prefix = {})
      : image_(&image), prefix_(std::move(prefix)) {}

  // The source one level down: the prefix extended by "." and `part`.
  WeightSource push(std::string_view part) const;
  std::string full_name(std::string_view name) const;
  bool contains(std::string_view name) const { return image_->contains(full_name(name)); }
  NeuralResult<Tensor> get(std::string_view name, std::span<const std::size_t> shape) const {
    return image_->get(full_name(name), shape);
  }

 private:
  const SafetensorsImage* image_;
  std::string prefix_;
};

}  // namespace lotrevan
