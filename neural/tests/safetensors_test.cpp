/*
 * Builds safetensors images in memory and checks both sides of the reader: the values it converts
 * to f32 and the exact message for each kind of damage. Good images come from write_safetensors;
 * damaged ones are put together by hand from a header text, because a proper writer would not
 * produce them. An image is validated as a whole by from_buffer, and get then looks up a tensor by
 * name and expected shape.
 */
#include "neural/src/safetensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/pack/src/pack_writer.h"

namespace lotrevan {
namespace {

// An image from a header text and `data_size` zero bytes of data.
std::vector<std::byte> raw_image(std::string_view header, std::size_t data_size,
                                 std::optional<std::uint64_t> stated_length = std::nullopt) {
  // The layout is an 8-byte header length, the JSON header, then the tensor data. data_offsets in
  // the header count from the start of that last part.
  std::vector<std::byte> out;
  // Passing stated_length makes the length field disagree with the real header, as the length
  // cases below require.
  const std::uint64_t length = stated_length.value_or(header.size());
  // Little-endian: the lowest byte goes first.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>(length >> (8 * i)));
  for (const char c : header) out.push_back(static_cast<std::byte>(c));
  // resize fills the new bytes with zero.
  out.resize(out.size() + data_size);
  return out;
}

// Takes the bytes as they lie in the file, lowest byte first, so F16 1.0 = 0x3C00 is written 00,
// 3C. Nothing here checks that their number fits the shape.
SafetensorsEntry raw_entry(std::string name, std::string dtype, Shape shape,
                           std::vector<std::uint8_t> data) {
  SafetensorsEntry e{std::move(name), std::move(dtype), std::move(shape), {}};
  for (auto b : data) e.data.push_back(static_cast<std::byte>(b));
  return e;
}

TEST(Safetensors, ReadsEveryFloatTypeAsF32) {
  const float f32[] = {1.5f, -2.0f};
  const SafetensorsEntry entries[] = {
      f32_entry("a", {2, 1}, f32),
      // 1.0, -2.0, 65504 (largest), 2^-24 (smallest subnormal)
      raw_entry("h", "F16", {4}, {0x00, 0x3C, 0x00, 0xC0, 0xFF, 0x7B, 0x01, 0x00}),
      raw_entry("b", "BF16", {2}, {0x80, 0x3F, 0x80, 0xC0}),  // 1.0, -4.0
      // 0.1, and a double far beyond the float range
      raw_entry("d", "F64", {2},
                {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0x9C, 0x75, 0x88, 0x3C, 0xE4, 0x37,
                 0x7E, 0x7E}),
  };
  auto image = SafetensorsImage::from_buffer(write_safetensors(entries));
  ASSERT_TRUE(image) << image.error().display();
  struct Expect {
    const char* name;
    Shape shape;
    std::vector<float> values;
  };
  // The F16 and BF16 values are exact in f32 and can be compared without tolerance. The F64 value
  // 0.1 is rounded to the nearest float, and one too large for a float becomes infinity rather
  // than an error.
  const Expect expected[] = {
      {"a", {2, 1}, {1.5f, -2.0f}},
      {"h", {4}, {1.0f, -2.0f, 65504.0f, 0x1p-24f}},
      {"b", {2}, {1.0f, -4.0f}},
      {"d", {2}, {0.1f, INFINITY}},
  };
  for (const auto& e : expected) {
    auto t = image->get(e.name, e.shape);
    ASSERT_TRUE(t) << e.name << ": " << t.error().display();
    EXPECT_EQ(t->shape, e.shape);
    EXPECT_EQ(std::vector<float>(t->values().begin(), t->values().end()), e.values) << e.name;
  }
  // Both shapes hold two elements, but the shape must match exactly. It is not reinterpreted.
  EXPECT_EQ(image->get("a", Shape{1, 2}).error().display(),
            "shape mismatch for a: expected [1, 2], got [2, 1]");
  EXPECT_EQ(image->get("zz", Shape{1}).error().display(), "cannot find tensor zz");
}

TEST(Safetensors, DamagedImagesAreRefusedBeforeAnyTensorIsRead) {
  // The messages are compared in full, so they also fix which check answers first when an image
  // breaks more than one rule.
  struct Case {
    const char* what;
    // A header length of 2^64 - 1 plus the 8 bytes before it wraps to 7, which would look in
    // range. That is why it has a message of its own, apart from the ordinary case of 3 stated for
    // 2 present.
    std::vector<std::byte> image;
    std::string message;
  };
  // The overflow cases use offsets [0, 0] on purpose. 2^32 * 2^32 wraps to 0 elements, and 2^62
  // elements of 8 bytes wrap to 0 bytes, so unchecked arithmetic would find that both fit. In the
  // overlap case the tensors cover bytes 0 to 8 and 4 to 8; each is valid alone, and only the pair
  // is wrong.
  const Case cases[] = {
      {"empty file", {}, "safetensors image is too short for its header length"},
      {"7 bytes", std::vector<std::byte>(7),
       "safetensors image is too short for its header length"},
      {"header length past the file", raw_image("{}", 0, 3),
       "safetensors header length 3 runs past the end of the image"},
      {"header length of 2^64 - 1", raw_image("{}", 0, UINT64_MAX),
       "safetensors header length 18446744073709551615 is too large"},
      {"header not UTF-8", raw_image("{\"\xFF\":1}", 0), "safetensors header is not valid UTF-8"},
      {"header not an object", raw_image("[]", 0), "safetensors header is not a JSON object"},
      {"header with trailing text", raw_image("{} x", 0),
       "invalid safetensors header: trailing characters at line 1 column 4"},
      {"unknown dtype", raw_image(R"({"t":{"dtype":"I8","shape":[2],"data_offsets":[0,2]}})", 2),
       "safetensors tensor t has unsupported dtype I8"},
      {"missing offsets", raw_image(R"({"t":{"dtype":"F32","shape":[1]}})", 4),
       "safetensors entry t lacks data_offsets"},
      {"offsets past the data",
       raw_image(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 7),
       "safetensors tensor t runs past the end of the data"},
      {"offsets not matching the shape",
       raw_image(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})", 8),
       "safetensors tensor t has data offsets [0, 4] that do not fit its shape [2]"},
      {"offsets reversed",
       raw_image(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", 8),
       "safetensors tensor t has data offsets [4, 0] that do not fit its shape [0]"},
      {"shape product overflowing",
       raw_image(R"({"t":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})",
                 0),
       "safetensors tensor t has a shape too large: [4294967296, 4294967296]"},
      {"byte count overflowing",
       raw_image(R"({"t":{"dtype":"F64","shape":[4611686018427387904],"data_offsets":[0,0]}})", 0),
       "safetensors tensor t has a shape too large: [4611686018427387904]"},
      {"overlapping tensors",
       raw_image(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                 R"("b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                 8),
       "safetensors tensors a and b overlap"},
      {"one name twice",
       raw_image(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},)"
                 R"("a":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                 8),
       "safetensors header names tensor a twice"},
      {"shape of another type", raw_image(R"({"t":{"dtype":"F32","shape":[-1]}})", 0),
       "invalid safetensors header: invalid type: integer `-1`, expected u64 at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto image = SafetensorsImage::from_buffer(c.image);
    // The failure comes from from_buffer, so a caller never holds an image whose entries might
    // still prove bad.
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error().display(), c.message) << c.what;
  }
}

TEST(Safetensors, MetadataAndEmptyTensorsAreAccepted) {
  // The empty tensor sits at [4, 4], exactly the end of the data, which is neither past the end
  // nor an overlap with t. It is listed before t although it lies after it, so header order need
  // not follow data order.
  auto image = SafetensorsImage::from_buffer(raw_image(
      R"({"__metadata__":{"format":"pt"},"e":{"dtype":"F32","shape":[0,3],"data_offsets":[4,4]},)"
      R"("t":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
      4));
  ASSERT_TRUE(image) << image.error().display();
  // The metadata entry is skipped rather than read as a tensor without a dtype.
  EXPECT_FALSE(image->contains("__metadata__"));
  auto empty = image->get("e", Shape{0, 3});
  ASSERT_TRUE(empty);
  // A zero in the shape gives zero elements, and get still returns a tensor for it.
  EXPECT_EQ(empty->element_count(), 0u);
}

}  // namespace
}  // namespace lotrevan
