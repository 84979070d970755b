#pragma once

// Small dictionary images for the decoder tests, made by the same writer as the built-in data.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/composer/composer.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/build/image_writer.h"

namespace lotrevan::testing_fixture {

// The image bytes and the view over them; the view lives as long as this object.
struct FixtureImage {
  std::vector<std::byte> bytes;
  DictionaryImage image;
};

inline std::shared_ptr<const FixtureImage> make_fixture_image(std::vector<LexiconRecord> records) {
  auto fixture = std::make_shared<FixtureImage>();
  ImageInput input;
  input.records = std::move(records);
  fixture->bytes = write_dictionary_image(input);
  auto image = DictionaryImage::open_bytes(fixture->bytes);
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message);
  if (image) fixture->image = *image;
  return fixture;
}

struct TrieKey {
  std::string key;
  std::uint32_t max_frequency;
};

// An image whose trie holds exactly these keys (each with one target).
inline std::shared_ptr<const FixtureImage> make_trie_image(const std::vector<TrieKey>& keys) {
  std::vector<LexiconRecord> records;
  for (const auto& k : keys) records.push_back({k.key, "\u1780", k.max_frequency, "km"});
  return make_fixture_image(std::move(records));
}

inline constexpr std::uint32_t kFrequent = 20000;

}  // namespace lotrevan::testing_fixture
