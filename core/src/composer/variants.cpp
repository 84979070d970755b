/*
 * Derives alternative segment lists from a composition that went through the trie. One primary
 * list is built from the existing segments, merging weak stretches into literals; further lists
 * keep the segments before the first short one and split the rest at a new cut. Duplicates are
 * dropped, and the remaining lists are sorted by `segmentation_path_less`. All positions index the
 * characters of the normalized text, so parts cut from it are segmented with their offset.
 */
#include "core/src/composer/variants.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

constexpr std::uint64_t kShort = 3;  // segments below this length are short
// Together with the one primary list this keeps the result at four lists or fewer.
constexpr std::size_t kMaxResegmented = 3;

bool is_short(const ComposerSegment& s) { return s.length() < kShort; }

ComposerSegment literal(std::u32string_view chars, std::uint64_t start, std::uint64_t end) {
  return {to_utf8(chars.substr(start, end - start)), start, end, SegmentKind::Literal};
}

// Returns the segments unchanged when they are complete and either exactly two or all at least two
// characters long. Otherwise a literal stands in for the weak stretch, and there is no list when
// that literal would be shorter than three characters.
std::optional<std::vector<ComposerSegment>> primary_variant(const Composition& composition,
                                                            std::u32string_view chars) {
  const auto& s = composition.segments;
  const std::size_t c = s.size();
  const std::uint64_t n = chars.size();
  if (composition.complete && c >= 2 &&
      (c == 2 || std::all_of(s.begin(), s.end(), [](const auto& x) { return x.length() >= 2; }))) {
    return s;
  }
  if (c == 0) return std::nullopt;
  auto first_short = std::find_if(s.begin(), s.end(), is_short);
  if (first_short != s.end()) {
    const std::size_t k = static_cast<std::size_t>(first_short - s.begin());
    if (k >= 1) {
      // The long segment just before the short one goes into the literal as well (except
      // when it is the first segment).
      const std::size_t kept = std::max<std::size_t>(k - 1, 1);
      // Example: [0, 4), [4, 7), [7, 8) has its first short segment at k = 2, so one segment is
      // kept, b is 4 and the literal covers [4, 8). The literal runs to n and so takes in any
      // remainder as well.
      const std::uint64_t b = k == 1 ? s[0].end : s[k - 1].start;
      if (n - b <= 2) return std::nullopt;
      std::vector<ComposerSegment> p(s.begin(), s.begin() + kept);
      p.push_back(literal(chars, b, n));
      return p;
    }
    // Literal head: the first two segments become one run, later short ones are skipped.
    if (c < 2 || s[1].end <= 2) return std::nullopt;
    // Example: [0, 1), [1, 4), [4, 6), [6, 9) becomes the literal [0, 4) and the piece [6, 9), so
    // this list may leave gaps.
    std::vector<ComposerSegment> p{literal(chars, 0, s[1].end)};
    for (std::size_t i = 2; i < c; ++i) {
      if (!is_short(s[i])) p.push_back(s[i]);
    }
    return p;
  }
  // No segment is short here, so only the uncovered tail can become a literal. A complete single
  // segment has no tail and gives no list.
  const std::uint64_t b = s[c - 1].end;
  if (n - b < 3) return std::nullopt;
  std::vector<ComposerSegment> p = s;
  p.push_back(literal(chars, b, n));
  return p;
}

std::vector<std::vector<ComposerSegment>> resegmented_variants(const Composer& composer,
                                                               const Composition& composition,
                                                               std::u32string_view chars) {
  std::vector<std::vector<ComposerSegment>> made;
  const auto& s = composition.segments;
  auto first_short = std::find_if(s.begin(), s.end(), is_short);
  if (first_short == s.end() || first_short == s.begin()) return made;
  const std::vector<ComposerSegment> lead(s.begin(), first_short);
  const std::uint64_t t = lead.back().end;
  const std::uint64_t n = chars.size();
  // This test also keeps n - 3 below from wrapping on short input.
  if (n < t + 6) return made;  // no cut u with t + 3 <= u <= n - 3
  // Cuts whose suffix cannot be segmented are skipped without running the full programme.
  const auto segmentable = composer_segmentable_suffixes(composer, chars);
  // Cuts go from right to left, so the shortest suffixes are used first: t = 3 and n = 10 try u =
  // 7, then 6.
  for (std::uint64_t u = n - 3; u >= t + 3 && made.size() < kMaxResegmented; --u) {
    if (!segmentable[u]) continue;
    auto suffix = composer_segment_prefix(composer, chars.substr(u), u);
    if (!suffix) continue;
    const std::u32string_view middle_chars = chars.substr(t, u - t);
    auto middle = composer_segment_prefix(composer, middle_chars, t);
    // A middle that pieces cannot cover keeps its longest coverable prefix, and the rest up to u
    // becomes a literal. With t = 3 and u = 7, a prefix ending at 5 leaves two characters, which
    // are left out; an empty prefix gives the literal [3, 7).
    if (!middle) {
      middle = composer_longest_prefix(composer, middle_chars, t);
      const std::uint64_t e = middle->empty() ? t : middle->back().end;
      if (u - e > 2) middle->push_back(literal(chars, e, u));
    }
    std::vector<ComposerSegment> variant = lead;
    variant.insert(variant.end(), middle->begin(), middle->end());
    variant.insert(variant.end(), suffix->begin(), suffix->end());
    made.push_back(std::move(variant));
  }
  return made;
}

struct PathKeys {
  std::size_t short_non_pieces = 0;
  std::size_t literals = 0;
  std::size_t segments = 0;
  std::uint64_t sum_of_squares = 0;
};

PathKeys path_keys(const std::vector<ComposerSegment>& path) {
  PathKeys keys;
  keys.segments = path.size();
  for (const auto& s : path) {
    // Short trie pieces are not counted, since they are dictionary keys.
    if (s.kind != SegmentKind::Piece && s.length() < kShort) ++keys.short_non_pieces;
    if (s.kind == SegmentKind::Literal) ++keys.literals;
    keys.sum_of_squares += s.length() * s.length();
  }
  return keys;
}

}  // namespace

// The keys count in this order, so a list of three pieces stands before one piece plus a literal.
// Lists with equal keys compare false both ways, as the sort requires.
bool segmentation_path_less(const std::vector<ComposerSegment>& a,
                            const std::vector<ComposerSegment>& b) {
  const PathKeys x = path_keys(a);
  const PathKeys y = path_keys(b);
  if (x.short_non_pieces != y.short_non_pieces) return x.short_non_pieces < y.short_non_pieces;
  if (x.literals != y.literals) return x.literals < y.literals;
  if (x.segments != y.segments) return x.segments < y.segments;
  return x.sum_of_squares > y.sum_of_squares;
}

std::vector<std::vector<ComposerSegment>> composer_build_variants(const Composer& composer,
                                                                  const Composition& composition) {
  const std::u32string chars = to_u32(composition.normalized);
  std::vector<std::vector<ComposerSegment>> variants;
  if (auto p = primary_variant(composition, chars)) variants.push_back(std::move(*p));
  for (auto& v : resegmented_variants(composer, composition, chars)) {
    // Equality covers text, positions and kind, so the same cut with a literal in place of a piece
    // remains a separate variant.
    if (std::find(variants.begin(), variants.end(), v) == variants.end()) {
      variants.push_back(std::move(v));
    }
  }
  // The sort is stable: among lists with equal keys the primary one stays ahead, followed by those
  // with later cuts.
  std::stable_sort(variants.begin(), variants.end(), segmentation_path_less);
  return variants;
}

}  // namespace lotrevan
