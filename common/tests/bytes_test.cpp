/*
 * Checks a 32-bit little-endian store against both ways of loading, the neighbouring bytes and
 * out-of-range offsets.
 */
#include "common/src/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lotrevan {
namespace {

TEST(LittleEndian, StoreThenLoadAndTheByteOrder) {
  for (const std::uint32_t value : {0u, 1u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
    // Writing at offset 1 leaves bytes 0 and 5 as zero guards; 0x12345678 puts 0x78 in byte 1.
    std::array<std::byte, 6> bytes{};
    store_u32_le(bytes.data() + 1, value);
    EXPECT_EQ(load_u32_le(bytes.data() + 1), value);
    EXPECT_EQ(read_u32_le(bytes, 1), value);
    EXPECT_EQ(bytes[0], std::byte{0}) << "nothing written before";
    EXPECT_EQ(bytes[5], std::byte{0}) << "nothing written after";
    EXPECT_EQ(std::to_integer<std::uint32_t>(bytes[1]), value & 0xFFu) << "lowest byte first";
  }
  const std::array<std::byte, 4> bytes{};
  // Offset 1 leaves three bytes of the four needed; offset 5 lies past the end, where an unsigned
  // size minus offset would wrap.
  EXPECT_EQ(read_u32_le(bytes, 1), std::nullopt);
  EXPECT_EQ(read_u32_le(bytes, 5), std::nullopt);
}

}  // namespace
}  // namespace lotrevan
