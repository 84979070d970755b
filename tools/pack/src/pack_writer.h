#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/src/model_pack.h"
#include "neural/src/tensor.h"

namespace lotrevan {

// The container's plaintext: u32 length, configuration, u64 length, weights.
std::vector<std::byte> model_pack_plaintext(std::span<const std::byte> config,
                                            std::span<const std::byte> weights);

// Encrypts any plaintext into a container: magic, nonce, ciphertext, tag.
std::vector<std::byte> seal_model_pack(std::span<const std::byte> plaintext,
                                       const ModelPackKey& key,
                                       std::span<const std::byte, kModelPackNonceSize> nonce);

// A fresh random nonce for each container.
std::array<std::byte, kModelPackNonceSize> random_model_pack_nonce();

// One tensor of a safetensors image, its bytes already in the stored type.
struct SafetensorsEntry {
  std::string name;
  std::string dtype;  // "F32", "F16", ...
  Shape shape;
  std::vector<std::byte> data;
};

// A 32-bit float tensor as an entry.
SafetensorsEntry f32_entry(std::string name, Shape shape, std::span<const float> values);

// The image: header length, JSON header, then the data in the order given.
std::vector<std::byte> write_safetensors(std::span<const SafetensorsEntry> entries);

}  // namespace lotrevan
