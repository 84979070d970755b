/*
 * Decrypts a model container and splits it into configuration and weights. read_model_pack fetches
 * the built-in key and hands it to read_model_pack_with_key, which checks length and magic, cuts
 * the rest into nonce, ciphertext and tag, and calls aead_open. Plaintext reaches split_plaintext
 * once its tag has matched, and both length fields are checked there. Key copies and the plaintext
 * buffer sit under WipeOnExit, which clears what they hold when the scope ends.
 */
#include "neural/src/model_pack.h"

#include <sodium.h>

#include <cstring>
#include <utility>

#include "neural/container_key.h"

namespace lotrevan {
namespace {

constexpr std::size_t kHeaderSize = kModelPackMagic.size() + kModelPackNonceSize;

// Wipes a working copy of secret bytes on every way out.
template <typename T>
struct WipeOnExit {
  // A reference, so the destructor wipes what the object holds at that moment: a vector left empty
  // by a move is skipped, and one that shrank is wiped up to its new size.
  T& bytes;
  ~WipeOnExit() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size() * sizeof(bytes[0]));
  }
};

std::unexpected<NeuralError> truncated(const char* field) {
  return std::unexpected(
      NeuralError::message("pack section runs past end of buffer").context(field));
}

bool sodium_ready() {
  // sodium_init gives 1 when the library is already set up, which counts as ready. The static runs
  // it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::uint64_t load_le(const std::byte* p, std::size_t size) {
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant: 2c 01 00 00 gives 0x12c, or 300, on any host.
  // `size` must be at most 8.
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(p[i]);
  return value;
}

// Splits the plaintext into its two sections; the weights take over its buffer.
NeuralResult<ModelPackSections> split_plaintext(std::vector<std::byte> plain) {
  WipeOnExit<std::vector<std::byte>> wipe{plain};
  const std::uint64_t p = plain.size();
  if (p < 4) return truncated("pack u32 field truncated");
  const std::uint64_t c = load_le(plain.data(), 4);
  // p is at least 4 here, so the subtraction cannot wrap. With c = 10 and m = 100 the plaintext
  // must be 4 + 10 + 8 + 100 = 122 bytes; 125 would be refused for 3 trailing bytes.
  if (p - 4 < c) return truncated("pack config section truncated");
  ModelPackSections sections;
  sections.config.assign(plain.begin() + 4, plain.begin() + static_cast<std::ptrdiff_t>(4 + c));
  if (p - 4 - c < 8) return truncated("pack u64 field truncated");
  const std::uint64_t m = load_le(plain.data() + 4 + c, 8);
  // m can be any 64-bit value, so the sum 12 + c + m is tested for wrapping before the lines below
  // form it.
  if (m > UINT64_MAX - 12 - c) {
    return std::unexpected(
        NeuralError::message("pack length overflow").context("pack model section truncated"));
  }
  if (p < 12 + c + m) return truncated("pack model section truncated");
  if (p > 12 + c + m) {
    return neural_error("pack has " + std::to_string(p - (12 + c + m)) + " trailing bytes");
  }
  // The weights are the tail of the plaintext: moved to its front, the rest wiped.
  std::memmove(plain.data(), plain.data() + 12 + c, m);
  // Must come before the resize: bytes past the new size would be out of reach of `wipe`.
  sodium_memzero(plain.data() + m, p - m);
  plain.resize(m);
  sections.weights = std::move(plain);  // `wipe` now sees an empty buffer
  return sections;
}

}  // namespace

ModelPackKey built_in_container_key() { return kContainerKey; }

std::optional<std::vector<std::byte>> aead_open(const ModelPackKey& key,
                                                std::span<const std::byte, 12> nonce,
                                                std::span<const std::byte> associated_data,
                                                std::span<const std::byte> ciphertext,
                                                std::span<const std::byte, 16> tag) {
  if (!sodium_ready()) return std::nullopt;
  if (ciphertext.size() >= crypto_aead_chacha20poly1305_ietf_messagebytes_max()) {
    return std::nullopt;
  }
  std::vector<std::byte> plain(ciphertext.size());
  // The tag is checked before anything is decrypted.
  const int status = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
      reinterpret_cast<unsigned char*>(plain.data()), nullptr,
      reinterpret_cast<const unsigned char*>(ciphertext.data()), ciphertext.size(),
      reinterpret_cast<const unsigned char*>(tag.data()),
      reinterpret_cast<const unsigned char*>(associated_data.data()), associated_data.size(),
      reinterpret_cast<const unsigned char*>(nonce.data()), key.data());
  if (status != 0) return std::nullopt;
  return plain;
}

NeuralResult<ModelPackSections> read_model_pack_with_key(std::span<const std::byte> container,
                                                         const ModelPackKey& key) {
  const std::size_t n = container.size();
  // More than 20 bytes are needed from here on: the comparison reads 8 and the nonce takes the
  // next 12.
  if (n <= kHeaderSize) return neural_error("pack is too short to be valid");
  if (std::memcmp(container.data(), kModelPackMagic.data(), kModelPackMagic.size()) != 0) {
    return neural_error("pack magic mismatch");
  }
  constexpr const char* kFailed = "pack decryption/authentication failed";
  const auto body = container.subspan(kHeaderSize);
  // The shortest container to pass has 20 + 16 = 36 bytes; its ciphertext is empty, so even with a
  // matching tag split_plaintext refuses it at the first length field.
  if (body.size() < kModelPackTagSize) return neural_error(kFailed);
  // Below libsodium's message limit, itself below 2^38 - 64 bytes.
  const auto ciphertext = body.first(body.size() - kModelPackTagSize);
  if (ciphertext.size() >= (std::uint64_t{1} << 38) - 64) return neural_error(kFailed);

  ModelPackKey working = key;
  WipeOnExit<ModelPackKey> wipe{working};
  auto plain = aead_open(working, container.subspan<8, kModelPackNonceSize>(), kModelPackMagic,
                         ciphertext, body.last<kModelPackTagSize>());
  if (!plain) return neural_error(kFailed);
  return split_plaintext(std::move(*plain));
}

NeuralResult<ModelPackSections> read_model_pack(std::span<const std::byte> container) {
  ModelPackKey key = built_in_container_key();
  WipeOnExit<ModelPackKey> wipe{key};
  return read_model_pack_with_key(container, key);
}

}  // namespace lotrevan
