#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {

enum class SegmentKind : std::uint8_t {
  Token = 0,    // a run between separators; only when the input holds two or more runs
  Piece = 1,    // a dictionary key found in the trie
  Literal = 2,  // an unsegmented run of at least 3 characters, only inside variants
};

// Positions count characters of the normalized input; `end` is exclusive.
struct ComposerSegment {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  SegmentKind kind = SegmentKind::Piece;

  std::uint64_t length() const { return end - start; }
  friend bool operator==(const ComposerSegment&, const ComposerSegment&) = default;
};

struct Composition {
  std::string normalized;
  std::vector<ComposerSegment> segments;
  std::vector<std::vector<ComposerSegment>> variants;
  std::string remainder;
  bool complete = false;

  friend bool operator==(const Composition&, const Composition&) = default;
};

// Best segmentation of the characters before one position.
struct SegmentationState {
  bool reachable = false;
  std::uint64_t pieces = 0;
  std::uint64_t rare_short_pieces = 0;
  std::uint64_t sum_of_squares = 0;
  std::uint64_t back = 0;
};

// The composer reads the image's trie in place (sections 28 and 29); it keeps no trie of its own.
struct Composer {
  DictionaryImage image;

  Composition compose(std::string_view input) const;
};

// N + 1 states for an input of N characters.
std::vector<SegmentationState> composer_segment_dp(const Composer& composer,
                                                   std::u32string_view chars);

// The pieces covering all of `chars`, positions shifted by `offset`; none when the end is
// unreachable. An empty sequence gives an empty list.
std::optional<std::vector<ComposerSegment>> composer_segment_prefix(const Composer& composer,
                                                                    std::u32string_view chars,
                                                                    std::uint64_t offset);

// The pieces of the longest segmentable prefix of `chars`, positions shifted by `offset`.
std::vector<ComposerSegment> composer_longest_prefix(const Composer& composer,
                                                     std::u32string_view chars,
                                                     std::uint64_t offset);

// For each position u of 0..N: whether the characters [u, N) can be covered by pieces.
std::vector<bool> composer_segmentable_suffixes(const Composer& composer,
                                                std::u32string_view chars);

}  // namespace lotrevan
