/*
 * Splits romanized input into tokens or dictionary pieces. `compose` normalizes the text first;
 * two or more runs between separators become tokens without any trie lookup, and a single run goes
 * through the segmentation table instead. That table is filled by walking the image's trie from
 * node 0 at each reachable position, then read backwards through its `back` links to recover the
 * pieces. The variant builder calls the prefix and suffix functions on parts of the same text,
 * with an offset that restores positions in the whole input.
 */
#include "core/src/composer/composer.h"

#include <algorithm>
#include <utility>

#include "common/src/bytes.h"
#include "common/src/utf8.h"
#include "core/src/composer/variants.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
namespace {

// A short piece (one or two characters) below this max_frequency is rare.
constexpr std::uint32_t kFrequentPiece = 10000;

// Labels handed to `fatal_data_error`, so a stop on damaged data tells which kind of node read
// failed.
constexpr std::string_view kChildWhat = "dictionary image composer child";
constexpr std::string_view kTerminalWhat = "dictionary image composer terminal";
constexpr std::string_view kMaxFrequencyWhat = "dictionary image composer max frequency";

// One 32-bit field of a node; a damaged image stops the program with `what`.
std::uint32_t node_field(const DictionaryImage& image, std::uint32_t node, std::size_t field,
                         std::string_view what) {
  const ByteView nodes = image.view(kComposerNodes);
  const std::uint64_t offset = node_field_offset(node, field);
  // Testing field 0 separates two kinds of damage: a node that starts past the section has a bad
  // id, while one that starts inside but is cut short fails in the read below.
  if (node_field_offset(node, 0) >= nodes.size()) {
    fatal_data_error(what,
                     LexiconDataError::parse("dictionary image composer node id out of range"));
  }
  auto value = read_u32_le(nodes, static_cast<std::size_t>(offset));
  if (!value)
    fatal_data_error(what, LexiconDataError::parse("dictionary image payload is truncated"));
  return *value;
}

// The child of `node` along `c`, found by binary search over the node's sorted edge run.
std::optional<std::uint32_t> child_of(const DictionaryImage& image, std::uint32_t node,
                                      char32_t c) {
  // Fields 0 and 1 give the node's run in the shared edge array: index of the first edge, then
  // edge count. Field 2 is nonzero where a key ends, and field 3 is the max frequency.
  const std::uint32_t first = node_field(image, node, 0, kChildWhat);
  const std::uint32_t count = node_field(image, node, 1, kChildWhat);
  const ByteView edges = image.view(kComposerEdges);
  // Both numbers come from the image, so the whole run is checked once before the search indexes
  // into it.
  if (!holds_edges(edges, first, count)) {
    fatal_data_error(kChildWhat,
                     LexiconDataError::parse("dictionary image section is out of bounds"));
  }
  // The search range is half-open, [low, high), so a node without edges skips the loop and has no
  // child.
  std::size_t low = first;
  std::size_t high = static_cast<std::size_t>(first) + count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const TrieEdge edge = trie_edge(edges, middle);
    if (edge.character == static_cast<std::uint32_t>(c)) return edge.child;
    if (edge.character < static_cast<std::uint32_t>(c)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::nullopt;
}

// `end` is exclusive. `start` may equal the size, which gives an empty text, but a larger one
// makes `substr` throw.
std::string chars_text(std::u32string_view chars, std::uint64_t start, std::uint64_t end) {
  return to_utf8(chars.substr(start, end - start));
}

// Pieces of the best segmentation ending at `end`, in ascending order, shifted by `offset`.
std::vector<ComposerSegment> backtrack(const std::vector<SegmentationState>& states,
                                       std::u32string_view chars, std::uint64_t end,
                                       std::uint64_t offset) {
  // `end` must be a reachable position or 0, which gives an empty list. Every link points to a
  // smaller position, so the walk ends at 0 and collects the pieces last to first.
  std::vector<ComposerSegment> pieces;
  std::uint64_t position = end;
  while (position > 0) {
    const std::uint64_t start = states[position].back;
    pieces.push_back({chars_text(chars, start, position), start + offset, position + offset,
                      SegmentKind::Piece});
    position = start;
  }
  std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

// The largest reachable position from 1 to N, or 0 when there is none.
std::uint64_t longest_reachable(const std::vector<SegmentationState>& states) {
  // Relies on the table holding at least the state for position 0. With that state alone the loop
  // does not run, and `j >= 1` stops the unsigned counter before it could wrap.
  for (std::uint64_t j = states.size() - 1; j >= 1; --j) {
    if (states[j].reachable) return j;
  }
  return 0;
}

}  // namespace

// Forward dynamic programme: states[j] holds the best cover of the first j characters. Fewer
// pieces win, then fewer rare short ones, then the larger sum of squared lengths, which favours
// uneven splits: for six characters 4+2 scores 20 and beats 3+3 with 18 when the earlier counts
// are equal.
std::vector<SegmentationState> composer_segment_dp(const Composer& composer,
                                                   std::u32string_view chars) {
  const std::size_t n = chars.size();
  std::vector<SegmentationState> states(n + 1);
  states[0].reachable = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!states[i].reachable) continue;
    // This state is final by now: pieces ending here start at smaller positions, and the inner
    // loop writes only to positions after i.
    const SegmentationState from = states[i];
    std::uint32_t node = 0;
    for (std::size_t j = i; j < n; ++j) {
      auto child = child_of(composer.image, node, chars[j]);
      // No key continues with this character, so longer pieces from i are ruled out too. A node
      // that merely lies inside a longer key is passed over below and the walk goes on.
      if (!child) break;
      node = *child;
      if (node_field(composer.image, node, 2, kTerminalWhat) == 0) continue;
      const std::uint64_t length = j - i + 1;
      const bool rare_short =
          length <= 2 && node_field(composer.image, node, 3, kMaxFrequencyWhat) < kFrequentPiece;
      const SegmentationState candidate{
          .reachable = true,
          .pieces = from.pieces + 1,
          .rare_short_pieces = from.rare_short_pieces + (rare_short ? 1 : 0),
          .sum_of_squares = from.sum_of_squares + length * length,
          .back = i,
      };
      SegmentationState& target = states[j + 1];
      // On a full tie the earlier candidate stays. It has the smaller start and so the longer last
      // piece: 2+4 is kept over 4+2.
      const bool better = !target.reachable || candidate.pieces < target.pieces ||
                          (candidate.pieces == target.pieces &&
                           (candidate.rare_short_pieces < target.rare_short_pieces ||
                            (candidate.rare_short_pieces == target.rare_short_pieces &&
                             candidate.sum_of_squares > target.sum_of_squares)));
      if (better) target = candidate;
    }
  }
  return states;
}

std::optional<std::vector<ComposerSegment>> composer_segment_prefix(const Composer& composer,
                                                                    std::u32string_view chars,
                                                                    std::uint64_t offset) {
  const auto states = composer_segment_dp(composer, chars);
  if (!states[chars.size()].reachable) return std::nullopt;
  return backtrack(states, chars, chars.size(), offset);
}

// When no key starts the text the list is empty, so a caller must take its own start as the end of
// the covered part.
std::vector<ComposerSegment> composer_longest_prefix(const Composer& composer,
                                                     std::u32string_view chars,
                                                     std::uint64_t offset) {
  const auto states = composer_segment_dp(composer, chars);
  return backtrack(states, chars, longest_reachable(states), offset);
}

std::vector<bool> composer_segmentable_suffixes(const Composer& composer,
                                                std::u32string_view chars) {
  const std::size_t n = chars.size();
  std::vector<bool> segmentable(n + 1, false);
  segmentable[n] = true;
  // Runs from the end backwards, so segmentable[j + 1] is already settled when position u needs
  // it. One key followed by a coverable rest is enough, hence the early break.
  for (std::size_t u = n; u-- > 0;) {
    std::uint32_t node = 0;
    for (std::size_t j = u; j < n; ++j) {
      auto child = child_of(composer.image, node, chars[j]);
      if (!child) break;
      node = *child;
      if (segmentable[j + 1] && node_field(composer.image, node, 2, kTerminalWhat) != 0) {
        segmentable[u] = true;
        break;
      }
    }
  }
  return segmentable;
}

Composition Composer::compose(std::string_view input) const {
  Composition composition;
  composition.normalized = normalize_roman(input);
  if (composition.normalized.empty()) return composition;

  const std::u32string chars = to_u32(composition.normalized);
  const std::size_t n = chars.size();

  std::vector<ComposerSegment> tokens;
  std::size_t run_start = 0;
  // The extra step at i == n closes the last run. Neighbouring separators give no empty token:
  // "ab, cd" yields [0, 2) and [4, 6), because at the space `run_start` equals i.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && chars[i] != U' ' && chars[i] != U',') continue;
    if (run_start < i) {
      tokens.push_back({chars_text(chars, run_start, i), run_start, i, SegmentKind::Token});
    }
    run_start = i + 1;
  }
  if (tokens.size() >= 2) {
    composition.segments = tokens;
    composition.variants.push_back(std::move(tokens));
    composition.complete = true;
    return composition;
  }

  // One run (or none): the trie segments every character, separators included.
  const auto states = composer_segment_dp(*this, chars);
  if (states[n].reachable) {
    composition.segments = backtrack(states, chars, n, 0);
    composition.complete = true;
  } else {
    // With no reachable position `end` is 0: the segments stay empty and the remainder is the
    // whole text.
    const std::uint64_t end = longest_reachable(states);
    composition.segments = backtrack(states, chars, end, 0);
    composition.remainder = chars_text(chars, end, n);
  }
  // Must come last, since the variants are derived from the segments and the `complete` flag set
  // above.
  composition.variants = composer_build_variants(*this, composition);
  return composition;
}

}  // namespace lotrevan
