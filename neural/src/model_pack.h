#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "neural/src/neural_error.h"

namespace lotrevan {

// model.pack: "LRVPPK01", a 12-byte nonce, the ciphertext and a 16-byte tag of
// ChaCha20-Poly1305 (RFC 8439) under the build's container key, with the magic
// as associated data. The plaintext is a u32 length and the configuration text,
// then a u64 length and a safetensors image, nothing after.
inline constexpr std::array<std::byte, 8> kModelPackMagic = {
    std::byte{'L'}, std::byte{'R'}, std::byte{'V'}, std::byte{'P'},
    std::byte{'P'}, std::byte{'K'}, std::byte{'0'}, std::byte{'1'}};
inline constexpr std::size_t kModelPackNonceSize = 12;
inline constexpr std::size_t kModelPackTagSize = 16;
inline constexpr std::size_t kModelPackKeySize = 32;

using ModelPackKey = std::array<unsigned char, kModelPackKeySize>;

struct ModelPackSections {
  std::vector<std::byte> config;
  std::vector<std::byte> weights;
};

// Authenticates and opens a container with the build's key.
NeuralResult<ModelPackSections> read_model_pack(std::span<const std::byte> container);
// The same with a given key (the tool and the tests).
NeuralResult<ModelPackSections> read_model_pack_with_key(std::span<const std::byte> container,
                                                         const ModelPackKey& key);

// ChaCha20-Poly1305 authenticated decryption: the plaintext, or nothing when the
// tag does not match (then nothing is decrypted) or the text is too long.
std::optional<std::vector<std::byte>> aead_open(const ModelPackKey& key,
                                                std::span<const std::byte, 12> nonce,
                                                std::span<const std::byte> associated_data,
                                                std::span<const std::byte> ciphertext,
                                                std::span<const std::byte, 16> tag);

// The key this build carries (a copy; the caller wipes it).
ModelPackKey built_in_container_key();

}  // namespace lotrevan
