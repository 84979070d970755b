#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lotrevan {

using ByteView = std::span<const std::byte>;

// The little-endian u32 at `p`, which must hold four bytes: for loops that have checked
// their bounds once.
inline std::uint32_t load_u32_le(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes `value` little-endian into the four bytes at `p`.
inline void store_u32_le(std::byte* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

// Appends `value` little-endian to `out`: the writers' half of load_u32_le.
inline void append_u32_le(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFu));
}

// Little-endian readers that never read past their slice: nothing when fewer
// than the needed bytes remain from `offset`.
inline std::optional<std::uint32_t> read_u32_le(ByteView bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return load_u32_le(bytes.data() + offset);
}

inline std::optional<std::uint16_t> read_u16_le(ByteView bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  const auto* p = bytes.data() + offset;
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(p[0]) |
                                    (static_cast<std::uint16_t>(p[1]) << 8));
}

inline std::optional<std::uint64_t> read_u64_le(ByteView bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 8) return std::nullopt;
  auto lo = read_u32_le(bytes, offset);
  auto hi = read_u32_le(bytes, offset + 4);
  return static_cast<std::uint64_t>(*lo) | (static_cast<std::uint64_t>(*hi) << 32);
}

// The sub-view [offset, offset + length), or nothing when it does not fit.
inline std::optional<ByteView> sub_view(ByteView bytes, std::size_t offset, std::size_t length) {
  if (offset > bytes.size() || bytes.size() - offset < length) return std::nullopt;
  return bytes.subspan(offset, length);
}

inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

}  // namespace lotrevan
