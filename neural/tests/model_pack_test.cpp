/*
 * Checks the model container from the cipher up: authenticated decryption against a published
 * vector, then containers sealed by the pack writer and opened by read_model_pack. A container is
 * 8 bytes of magic, 12 of nonce, the ciphertext and a 16-byte tag; inside, a 32-bit length
 * precedes the configuration and a 64-bit length the weights. Damage cases compare the whole error
 * chain, outer context first.
 */
#include "neural/src/model_pack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/pack/src/pack_writer.h"

namespace lotrevan {
namespace {

// Keeps hex digits only, so spaces are ignored, and drops a last digit without a partner.
std::vector<std::byte> hex(std::string_view text) {
  std::vector<std::byte> out;
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto b = std::as_bytes(std::span(text));
  return {b.begin(), b.end()};
}

// RFC 8439, section 2.8.2.
TEST(ModelPack, CipherMatchesTheRfcVector) {
  ModelPackKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  const auto nonce = hex("07 00 00 00 40 41 42 43 44 45 46 47");
  const auto aad = hex("50 51 52 53 c0 c1 c2 c3 c4 c5 c6 c7");
  const auto ciphertext = hex(
      "d3 1a 8d 34 64 8e 60 db 7b 86 af bc 53 ef 7e c2 a4 ad ed 51 29 6e 08 fe a9 e2 b5 a7 36 ee "
      "62 d6 3d be a4 5e 8c a9 67 12 82 fa fb 69 da 92 72 8b 1a 71 de 0a 9e 06 0b 29 05 d6 a5 b6 "
      "7e cd 3b 36 92 dd bd 7f 2d 77 8b 8c 98 03 ae e3 28 09 1b 58 fa b3 24 e4 fa d6 75 94 55 85 "
      "80 8b 48 31 d7 bc 3f f4 de f0 8e 4b 7a 9d e5 76 d2 65 86 ce c6 4b 61 16");
  const auto tag = hex("1a e1 0b 59 4f 09 e2 6a 7e 90 2e cb d0 60 06 91");
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The fixed-size spans need vectors of at least 12 and 16 bytes behind them; the literals above
  // give exactly that.
  auto opened = aead_open(key, std::span<const std::byte, 12>(nonce.data(), 12), aad, ciphertext,
                          std::span<const std::byte, 16>(tag.data(), 16));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, bytes_of(plaintext));

  auto bad_tag = tag;
  // The last byte goes from 0x91 to 0x90: a single wrong bit must withhold the plaintext.
  bad_tag[15] ^= std::byte{1};
  EXPECT_FALSE(aead_open(key, std::span<const std::byte, 12>(nonce.data(), 12), aad, ciphertext,
                         std::span<const std::byte, 16>(bad_tag.data(), 16)));
}

class ModelPackCases : public ::testing::Test {
 protected:
  static constexpr std::array<std::byte, 12> kNonce = {
      std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},  std::byte{5},  std::byte{6},
      std::byte{7}, std::byte{8}, std::byte{9}, std::byte{10}, std::byte{11}, std::byte{12}};

  static std::vector<std::byte> seal(const std::vector<std::byte>& plain) {
    return seal_model_pack(plain, built_in_container_key(), kNonce);
  }
  static std::vector<std::byte> plaintext() {
    return model_pack_plaintext(bytes_of(R"({"d_model":8})"), bytes_of("weights!"));
  }
  // Lowest byte first: le(5, 4) is 05 00 00 00. The size may be at most 8, as shifting a 64-bit
  // value by 64 is undefined.
  static std::vector<std::byte> le(std::uint64_t value, int size) {
    std::vector<std::byte> out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
    return out;
  }
  static std::vector<std::byte> cat(std::initializer_list<std::vector<std::byte>> parts) {
    std::vector<std::byte> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(ModelPackCases, GoodContainerOpens) {
  const auto container = seal(plaintext());
  auto sections = read_model_pack(container);
  ASSERT_TRUE(sections) << sections.error().alternate();
  EXPECT_EQ(sections->config, bytes_of(R"({"d_model":8})"));
  EXPECT_EQ(sections->weights, bytes_of("weights!"));

  // Empty sections are still a container; the empty configuration fails later.
  auto empty = read_model_pack(seal(cat({le(0, 4), le(0, 8)})));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->config.empty() && empty->weights.empty());

  // Another key does not open it.
  ModelPackKey other = built_in_container_key();
  // One changed bit in the key is enough for the container to be refused.
  other[0] ^= 1;
  EXPECT_FALSE(read_model_pack_with_key(container, other));
}

TEST_F(ModelPackCases, DamageGivesItsChain) {
  const auto good = seal(plaintext());
  const std::string kShort = "pack is too short to be valid";
  const std::string kAuth = "pack decryption/authentication failed";
  const std::string kPast = "pack section runs past end of buffer";
  struct Case {
    std::string what;
    std::vector<std::byte> container;
    std::vector<std::string> chain;
  };
  std::vector<Case> cases;
  // 20 bytes are the magic and nonce with nothing after them, hence too short. From 21 to 35
  // something follows, but not enough for a full 16-byte tag, and the answer is an authentication
  // failure.
  for (std::size_t n = 0; n <= 35; ++n) {
    std::vector<std::byte> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    cases.push_back({"length " + std::to_string(n), prefix, {n <= 20 ? kShort : kAuth}});
  }
  auto flipped = [&](std::size_t at) {
    auto c = good;
    c[at] ^= std::byte{0x10};
    return c;
  };
  // The magic has its own message, so damage there is not reported as failed authentication.
  cases.push_back({"bit of the magic", flipped(3), {"pack magic mismatch"}});
  cases.push_back({"bit of the nonce", flipped(8 + 5), {kAuth}});
  cases.push_back({"bit of the ciphertext", flipped(20 + 2), {kAuth}});
  cases.push_back({"bit of the tag", flipped(good.size() - 1), {kAuth}});
  // An added byte is not seen as trailing data here; it upsets the authentication instead.
  cases.push_back({"one byte after the tag", cat({good, le(0, 1)}), {kAuth}});

  // From here on the plaintext is malformed but properly sealed, so it passes authentication and
  // the section reader has to refuse it.
  const auto config = bytes_of("{}");
  cases.push_back({"plaintext of 3 bytes", seal(le(0, 3)), {"pack u32 field truncated", kPast}});
  cases.push_back({"config length past the end",
                   seal(cat({le(5, 4), bytes_of("{}")})),
                   {"pack config section truncated", kPast}});
  cases.push_back({"config length of 2^32 - 1",
                   seal(cat({le(0xFFFFFFFF, 4), le(0, 8)})),
                   {"pack config section truncated", kPast}});
  cases.push_back({"weights length missing",
                   seal(cat({le(2, 4), config, le(0, 7)})),
                   {"pack u64 field truncated", kPast}});
  // The length says 9, but "weights!" is only 8 bytes.
  cases.push_back({"weights length past the end",
                   seal(cat({le(2, 4), config, le(9, 8), bytes_of("weights!")})),
                   {"pack model section truncated", kPast}});
  // The weights start at 4 + 2 + 8 = 14. Adding 2^64 - 13 gives 2^64 + 1, which wraps to 1 and
  // would pass a plain bounds test, so overflow must be detected on its own.
  cases.push_back({"weights length overflowing 64 bits",
                   seal(cat({le(2, 4), config, le(UINT64_MAX - 12, 8)})),
                   {"pack model section truncated", "pack length overflow"}});
  // Here the end would wrap to 13, again inside the 14-byte plaintext.
  cases.push_back({"weights length 2^64 - 1",
                   seal(cat({le(2, 4), config, le(UINT64_MAX, 8)})),
                   {"pack model section truncated", "pack length overflow"}});
  // Both sections are complete, so the leftover byte alone causes the refusal.
  cases.push_back({"one trailing byte",
                   seal(cat({model_pack_plaintext(config, bytes_of("w")), le(0, 1)})),
                   {"pack has 1 trailing bytes"}});

  for (const auto& c : cases) {
    auto sections = read_model_pack(c.container);
    ASSERT_FALSE(sections) << c.what;
    EXPECT_EQ(sections.error().chain, c.chain) << c.what;
  }
}

}  // namespace
}  // namespace lotrevan
