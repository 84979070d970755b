/*
 * Builds two formats in memory: the encrypted model container and the safetensors image. For a
 * container, model_pack_plaintext joins configuration and weights with their lengths, and
 * seal_model_pack encrypts the result under a nonce such as random_model_pack_nonce gives. For an
 * image, f32_entry turns floats into stored bytes and write_safetensors lays out the entries. Both
 * paths write their binary numbers through append_le.
 */
#include "tools/pack/src/pack_writer.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "common/src/bytes.h"

namespace lotrevan {
namespace {

// Low byte first: 300 in 4 bytes becomes 2C 01 00 00. Bytes beyond size are dropped, so the caller
// makes sure that the value fits.
void append_le(std::vector<std::byte>& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
  }
}

void append(std::vector<std::byte>& out, std::span<const std::byte> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void require_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// A JSON string literal; tensor names are plain ASCII in practice, but any text
// is escaped as JSON requires.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because a plain char may be negative: UTF-8 bytes from 0x80 up would then compare
    // below 0x20 and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<std::byte> model_pack_plaintext(std::span<const std::byte> config,
                                            std::span<const std::byte> weights) {
  // The length field has 4 bytes; a longer section would be stored with its length cut.
  if (config.size() > UINT32_MAX) throw std::length_error("configuration section too long");
  std::vector<std::byte> plain;
  plain.reserve(12 + config.size() + weights.size());
  append_le(plain, config.size(), 4);
  append(plain, config);
  append_le(plain, weights.size(), 8);
  append(plain, weights);
  return plain;
}

std::vector<std::byte> seal_model_pack(std::span<const std::byte> plaintext,
                                       const ModelPackKey& key,
                                       std::span<const std::byte, kModelPackNonceSize> nonce) {
  require_sodium();
  std::vector<std::byte> out;
  out.reserve(kModelPackMagic.size() + nonce.size() + plaintext.size() + kModelPackTagSize);
  append(out, kModelPackMagic);
  append(out, nonce);
  const std::size_t body = out.size();
  out.resize(body + plaintext.size() + kModelPackTagSize);
  auto* c = reinterpret_cast<unsigned char*>(out.data() + body);
  // The tag lands directly after the ciphertext. The magic goes in as additional data: it stays
  // readable, but changing it makes the tag check fail.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(
      c, c + plaintext.size(), nullptr, reinterpret_cast<const unsigned char*>(plaintext.data()),
      plaintext.size(), reinterpret_cast<const unsigned char*>(kModelPackMagic.data()),
      kModelPackMagic.size(), nullptr, reinterpret_cast<const unsigned char*>(nonce.data()),
      key.data());
  return out;
}

std::array<std::byte, kModelPackNonceSize> random_model_pack_nonce() {
  require_sodium();
  std::array<std::byte, kModelPackNonceSize> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

SafetensorsEntry f32_entry(std::string name, Shape shape, std::span<const float> values) {
  SafetensorsEntry entry{std::move(name), "F32", std::move(shape), {}};
  entry.data.reserve(values.size() * 4);
  for (const float v : values) {
    std::uint32_t bits;
    // Copies the bit pattern: 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    append_le(entry.data, bits, 4);
  }
  return entry;
}

std::vector<std::byte> write_safetensors(std::span<const SafetensorsEntry> entries) {
  std::string header = "{";
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) header += ',';
    header += json_string(e.name) + ":{\"dtype\":" + json_string(e.dtype) + ",\"shape\":[";
    for (std::size_t d = 0; d < e.shape.size(); ++d) {
      if (d > 0) header += ',';
      header += std::to_string(e.shape[d]);
    }
    // Offsets count from the start of the data, with the end exclusive: entries of 8 and 4 bytes
    // get [0,8] and [8,12].
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," +
              std::to_string(offset + e.data.size()) + "]}";
    offset += e.data.size();
  }
  header += '}';
  // Data starts on an 8-byte boundary, as other writers keep it.
  while ((8 + header.size()) % 8 != 0) header += ' ';
  std::vector<std::byte> out;
  out.reserve(8 + header.size() + offset);
  // The stored length includes the padding spaces: a 61-byte header grows to 64, so the data
  // starts at byte 72.
  append_le(out, header.size(), 8);
  append(out, lotrevan::as_bytes(std::string_view(header)));
  for (const auto& e : entries) append(out, e.data);
  return out;
}

}  // namespace lotrevan
