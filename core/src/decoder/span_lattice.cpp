/*
 * Turns a composer's segmentation of the input into dictionary candidates in two ways. The lattice
 * holds, for each start position, the candidates of the spans worth trying from there; it is
 * filled on request, or in one go by span_lattice. The variant paths instead follow one fixed
 * chain of spans with a single candidate each and reward its shape. Both take account of the same
 * token gaps, the separators between tokens. When the time budget runs out, span_lattice and
 * variant_paths return nothing rather than a partial result.
 */
#include "core/src/decoder/span_lattice.h"

#include <algorithm>
#include <utility>

#include "common/src/utf8.h"
#include "core/src/decoder/numeric.h"
#include "core/src/decoder/span_lookup.h"

namespace lotrevan {
namespace {

// Upper bound on the candidates kept per start position, whatever max_entry_refs allows: a setting
// of 24 still gives 12, while 8 stays 8.
constexpr std::uint64_t kLatticeCandidateCap = 12;

std::string span_text_of(std::u32string_view chars, std::uint64_t start, std::uint64_t end) {
  return to_utf8(
      chars.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

// True when every position of [from, to) is a token gap (an empty range included): spans
// on either side of such a stretch count as adjacent.
bool bridged(const std::vector<bool>& gaps, std::uint64_t from, std::uint64_t to) {
  // A start beyond the end means that two spans overlap, which is not adjacency. The size check
  // keeps the index below in range.
  if (from > to || to > gaps.size()) return false;
  for (std::uint64_t p = from; p < to; ++p) {
    if (!gaps[static_cast<std::size_t>(p)]) return false;
  }
  return true;
}

// For each position, the end of the stretch without token gaps that holds it: no span
// starting there reaches further. The whole input for a composition without tokens.
std::vector<std::uint64_t> run_ends(const std::vector<bool>& gaps) {
  const std::size_t n = gaps.size();
  std::vector<std::uint64_t> ends(n);
  // Goes backwards because each entry builds on the one after it. Five characters with a gap at
  // position 2 give 2, 2, 2, 5, 5.
  for (std::size_t i = n; i-- > 0;) {
    if (gaps[i]) {
      ends[i] = i;
    } else {
      ends[i] = i + 1 < n && !gaps[i + 1] ? ends[i + 1] : i + 1;
    }
  }
  return ends;
}

// Splits every span at the token gaps it holds, dropping the gaps themselves.
std::vector<std::pair<std::uint64_t, std::uint64_t>> split_at_gaps(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
    const std::vector<bool>& gaps) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& [start, end] : spans) {
    std::uint64_t piece = start;
    // The loop includes end itself so that the last piece is written too; gaps is not read there,
    // as end may equal its size. With a gap at 2, the span [0, 5) becomes [0, 2) and [3, 5).
    for (std::uint64_t p = start; p <= end; ++p) {
      if (p == end || gaps[static_cast<std::size_t>(p)]) {
        if (p > piece) out.emplace_back(piece, p);
        piece = p + 1;
      }
    }
  }
  return out;
}

void sort_unique(std::vector<std::uint64_t>& ends) {
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
}

// Span ends the composer's variants suggest at each start; a literal run also suggests one
// character less and one more, since its edges are the composer's guess.
std::vector<std::vector<std::uint64_t>> variant_end_table(const Composition& composition,
                                                          std::uint64_t n) {
  std::vector<std::vector<std::uint64_t>> table(static_cast<std::size_t>(n));
  for (const auto& variant : composition.variants) {
    for (const auto& segment : variant) {
      const std::uint64_t s = segment.start;
      const std::uint64_t e = segment.end;
      // The bound on s protects the table index, and ends past the input are dropped.
      if (!segment_long_enough(segment) || s >= n || e > n) continue;
      auto& ends = table[static_cast<std::size_t>(s)];
      ends.push_back(e);
      if (segment.kind == SegmentKind::Literal) {
        // The shortened span keeps at least three characters. In an input of ten, a literal [2, 6)
        // suggests the ends 5, 6 and 7.
        if (e > s + 3) ends.push_back(e - 1);
        if (e < n) ends.push_back(e + 1);
      }
    }
  }
  for (auto& ends : table) sort_unique(ends);
  return table;
}

// Two-character pieces; also tokens of one or two characters, which no longer span can cover
// since spans stop at the separators.
std::vector<std::vector<std::uint64_t>> short_piece_end_table(const Composition& composition,
                                                              std::uint64_t n) {
  std::vector<std::vector<std::uint64_t>> table(static_cast<std::size_t>(n));
  for (const auto& segment : composition.segments) {
    // Rejecting empty and reversed segments first keeps the subtraction from wrapping, and
    // together with the bound on end it makes start a valid index.
    if (segment.end <= segment.start || segment.end > n) continue;
    const std::uint64_t length = segment.end - segment.start;
    const bool short_piece = segment.kind == SegmentKind::Piece && length == 2;
    const bool short_token = segment.kind == SegmentKind::Token && length <= 2;
    if (!short_piece && !short_token) continue;
    table[static_cast<std::size_t>(segment.start)].push_back(segment.end);
  }
  for (auto& ends : table) sort_unique(ends);
  return table;
}

// Follows `spans` from the empty path, each with its best candidate; none when the budget
// runs out or a span has no candidate.
std::optional<DecodePath> path_along(
    const WeightedSpanContext& context, const UserHistory& history, const Composition& composition,
    std::u32string_view chars, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
    const DecodeBudget& budget, DecodeScratch* scratch) {
  DecodePath path;
  for (const auto& [start, end] : spans) {
    // Either failure discards the spans already followed, so a caller gets a path over all of them
    // or none.
    if (budget.exceeded()) return std::nullopt;
    const auto candidates =
        span_candidates(context, start, end, span_text_of(chars, start, end), scratch);
    if (candidates.empty()) return std::nullopt;
    path = extend_path(context, std::move(path), candidates.front(), history, composition, scratch);
  }
  return path;
}

// Tells whether the variant's long spans can stand as a whole path: there must be at least two,
// the variant must have an accepted shape, and the spans must cover the input in order except for
// token gaps.
bool variant_tiles(const std::vector<ComposerSegment>& variant,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& long_spans,
                   const std::vector<bool>& gaps) {
  const std::uint64_t n = gaps.size();
  if (variant.size() < 2 || long_spans.size() < 2) return false;
  const bool has_token = std::any_of(variant.begin(), variant.end(),
                                     [](const auto& s) { return s.kind == SegmentKind::Token; });
  const bool all_longer_than_3 = std::all_of(
      long_spans.begin(), long_spans.end(), [](auto span) { return span.second - span.first > 3; });
  const bool all_pieces = std::all_of(variant.begin(), variant.end(),
                                      [](const auto& s) { return s.kind == SegmentKind::Piece; });
  // One of the four conditions is enough. Three literal spans of three characters each fail them
  // all, while two such spans pass by their number.
  if (!(has_token || all_longer_than_3 || long_spans.size() == 2 || all_pieces)) return false;
  // Separators between tokens (and before the first or after the last) belong to no span.
  if (!bridged(gaps, 0, long_spans.front().first)) return false;
  if (!bridged(gaps, long_spans.back().second, n)) return false;
  // Overlapping or unordered spans fail here as well: after [0, 4) a span starting at 3 is
  // refused, and one starting at 5 passes only if position 4 is a gap.
  for (std::size_t i = 1; i < long_spans.size(); ++i) {
    if (!bridged(gaps, long_spans[i - 1].second, long_spans[i].first)) return false;
  }
  return true;
}

// Bonus for the composer's first variant when it is made of dictionary pieces only.
std::int32_t first_variant_bonus(const Composition& composition) {
  if (composition.variants.empty()) return 0;
  const auto& first = composition.variants.front();
  if (first.size() < 2) return 0;
  std::int32_t bonus = 0;
  for (const auto& segment : first) {
    // One segment of another kind cancels the whole bonus, including what earlier pieces added.
    if (segment.kind != SegmentKind::Piece) return 0;
    const std::uint64_t length = segment.end - segment.start;
    // Pieces of 4, 3 and 1 characters add 8000, 4000 and nothing, 12000 in all.
    if (length > 3) {
      bonus += 8000;
    } else if (length >= 2) {
      bonus += 4000;
    }
  }
  return bonus;
}

// Builds at most one path around the composition's segments of four or more characters. Short
// stretches beside them are absorbed, longer ones become spans of their own, and path_along then
// looks up each span. The result is empty when there is no long segment or a lookup fails.
std::vector<DecodePath> long_segment_path(const WeightedSpanContext& context,
                                          const UserHistory& history,
                                          const Composition& composition, std::u32string_view chars,
                                          const std::vector<bool>& gaps, const DecodeBudget& budget,
                                          DecodeScratch* scratch) {
  const std::uint64_t n = chars.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& segment : composition.segments) {
    if (segment.end > segment.start && segment.end - segment.start >= 4 && segment.end <= n) {
      spans.emplace_back(segment.start, segment.end);
    }
  }
  if (spans.empty()) return {};
  // Short stretches between long segments are absorbed into them.
  if (spans.front().first < 4) spans.front().first = 0;
  // Only the later span's start moves, so a short stretch goes to the span on its right: [0, 5)
  // and [7, 12) become [0, 5) and [5, 12).
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const std::uint64_t previous_end = spans[i - 1].second;
    if (spans[i].first > previous_end && spans[i].first - previous_end < 4) {
      spans[i].first = previous_end;
    }
  }
  // No span follows the last stretch, so it goes to the left. The filter above keeps every end
  // within n, so the subtraction cannot wrap.
  if (n - spans.back().second <= 3) spans.back().second = n;

  // Fills the stretches too long to absorb. For n = 20 with [0, 5) and [10, 15), the cover gains
  // [5, 10) and [15, 20).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cover;
  std::uint64_t position = 0;
  for (const auto& span : spans) {
    if (span.first > position) cover.emplace_back(position, span.first);
    cover.push_back(span);
    position = span.second;
  }
  if (position < n) cover.emplace_back(position, n);
  // Between tokens the stretches above run over separators; each token stands alone instead.
  cover = split_at_gaps(cover, gaps);

  auto path = path_along(context, history, composition, chars, cover, budget, scratch);
  if (!path) return {};
  // Half of the 24000 that a tiling variant receives in variant_paths.
  path->parts[kShapePart] = wrapping_add(path->parts[kShapePart], 12000);
  add_output_history_bonus(*path, history, 12, 140);
  return {std::move(*path)};
}

}  // namespace

// Returns one flag per character, all false unless every segment is a token. For "ab, cd" with the
// tokens [0, 2) and [4, 6), positions 2 and 3 are set.
std::vector<bool> token_gaps(const Composition& composition, std::u32string_view chars) {
  const std::uint64_t n = chars.size();
  std::vector<bool> gaps(static_cast<std::size_t>(n), false);
  if (composition.segments.empty()) return gaps;
  std::vector<bool> covered(static_cast<std::size_t>(n), false);
  for (const auto& segment : composition.segments) {
    if (segment.kind != SegmentKind::Token) return gaps;
    for (std::uint64_t p = segment.start; p < segment.end && p < n; ++p) {
      covered[static_cast<std::size_t>(p)] = true;
    }
  }
  for (std::size_t p = 0; p < gaps.size(); ++p) {
    // A separator inside a token is no gap, and neither is any other uncovered character, which
    // spans must therefore still cover.
    gaps[p] = !covered[p] && (chars[p] == U' ' || chars[p] == U',');
  }
  return gaps;
}

// Prepares the per-position tables and leaves the candidates to at(). Without extended search the
// variant table has only empty rows, so build takes its lengths from the settings. limits_ is
// computed from gaps_, so the class must declare gaps_ first: members are initialised in
// declaration order.
LazySpanLattice::LazySpanLattice(const WeightedSpanContext& context, const Composition& composition,
                                 std::u32string_view chars, const DecodeBudget& budget,
                                 DecodeScratch* scratch)
    : context_(context),
      chars_(chars),
      budget_(budget),
      scratch_(scratch),
      variant_ends_(context.settings.extended_search
                        ? variant_end_table(composition, chars.size())
                        : std::vector<std::vector<std::uint64_t>>(chars.size())),
      short_ends_(short_piece_end_table(composition, chars.size())),
      gaps_(token_gaps(composition, chars)),
      limits_(run_ends(gaps_)),
      entries_(chars.size()),
      built_(chars.size(), false) {}

// Gives the candidates starting at i, which must be below the input's length. Null means that the
// budget ran out before this entry was built; an empty list means that it was built and nothing
// was found. Entries already built stay available after the budget is spent.
const std::vector<SpanCandidate>* LazySpanLattice::at(std::uint64_t i) {
  const auto index = static_cast<std::size_t>(i);
  if (built_[index]) return &entries_[index];
  if (budget_.exceeded()) return nullptr;
  built_[index] = true;
  build(i, entries_[index]);
  return &entries_[index];
}

// Collects the span lengths to try from i, looks each one up, merges the results and keeps the
// best few.
void LazySpanLattice::build(std::uint64_t i, std::vector<SpanCandidate>& gathered) {
  const DecoderSettings& settings = context_.settings;
  const auto index = static_cast<std::size_t>(i);
  const auto& here_variant = variant_ends_[index];
  const auto& here_short = short_ends_[index];
  if (gaps_[index]) return;
  const std::uint64_t limit = limits_[index];
  const std::uint64_t r = limit - i;
  // The lengths taken from the settings start at three, so with two characters or fewer left only
  // a suggested end can yield a span.
  if (r <= 2 && here_variant.empty() && here_short.empty()) return;

  lengths_.clear();
  // Suggested ends replace the lengths from the settings altogether, so max_span_chars does not
  // limit them.
  if (!here_variant.empty()) {
    for (auto e : here_variant) {
      if (e > i) lengths_.push_back(e - i);
    }
  } else {
    // Longest first: with r = 12, max_span_chars = 6 and max_span_lengths = 4 the lengths are 6,
    // 5, 4 and 3. Stopping at three also keeps the unsigned counter from wrapping.
    const std::uint64_t k = std::min(r, settings.max_span_chars);
    const std::uint64_t most = std::max<std::uint64_t>(settings.max_span_lengths, 1);
    for (std::uint64_t length = k; length >= 3 && lengths_.size() < most; --length) {
      lengths_.push_back(length);
    }
  }
  // Short pieces are added to either choice of lengths; the search avoids looking up the same span
  // twice.
  for (auto e : here_short) {
    const std::uint64_t length = e - i;
    if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end()) {
      lengths_.push_back(length);
    }
  }

  // One candidate per (end, target), the higher score kept; the few held are searched in turn.
  for (auto length : lengths_) {
    const std::uint64_t end = i + length;
    // Suggested ends are not clipped to the stretch, so one that reaches into a gap is dropped
    // here.
    if (end > limit) continue;
    span_text_.clear();
    for (char32_t c : chars_.substr(index, static_cast<std::size_t>(length))) {
      append_utf8(span_text_, c);
    }
    for (auto& candidate : span_candidates(context_, i, end, span_text_, scratch_)) {
      auto held = std::find_if(gathered.begin(), gathered.end(), [&](const SpanCandidate& c) {
        return c.end == end && c.target == candidate.target;
      });
      if (held == gathered.end()) {
        gathered.push_back(std::move(candidate));
      } else if (candidate.score > held->score) {
        *held = std::move(candidate);
      }
    }
  }
  // Sorting must come before the cut, or lookup order would decide which candidates are lost. At
  // least one is kept even when max_entry_refs is 0.
  sort_span_candidates(gathered);
  const std::uint64_t cap = std::min<std::uint64_t>(
      std::max<std::uint64_t>(settings.max_entry_refs, 1), kLatticeCandidateCap);
  if (gathered.size() > cap) gathered.resize(static_cast<std::size_t>(cap));
}

// Builds every position at once. A single refused entry discards the lattice, while an empty input
// gives an empty lattice and not nullopt.
std::optional<SpanLattice> span_lattice(const WeightedSpanContext& context,
                                        const Composition& composition, std::u32string_view chars,
                                        const DecodeBudget& budget, DecodeScratch* scratch) {
  LazySpanLattice lazy(context, composition, chars, budget, scratch);
  SpanLattice lattice(chars.size());
  for (std::uint64_t i = 0; i < chars.size(); ++i) {
    const auto* entry = lazy.at(i);
    if (!entry) return std::nullopt;
    lattice[static_cast<std::size_t>(i)] = *entry;
  }
  return lattice;
}

// Returns one path or none, from the first variant that tiles the input or, with extended search
// only, from the long segments when no variant does.
std::vector<DecodePath> variant_paths(const WeightedSpanContext& context,
                                      const UserHistory& history, const Composition& composition,
                                      std::u32string_view chars, const DecodeBudget& budget,
                                      DecodeScratch* scratch) {
  const auto gaps = token_gaps(composition, chars);
  for (const auto& variant : composition.variants) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> long_spans;
    for (const auto& segment : variant) {
      if (segment_long_enough(segment)) long_spans.emplace_back(segment.start, segment.end);
    }
    if (!variant_tiles(variant, long_spans, gaps)) continue;
    // The first variant that tiles decides: a failure here tries no other path.
    auto path = path_along(context, history, composition, chars, long_spans, budget, scratch);
    if (!path) return {};
    path->parts[kShapePart] = wrapping_add(path->parts[kShapePart], 24000);
    // A first variant of two four-character pieces brings 16000 here, 40000 together with the
    // amount above.
    path->parts[kShapePart] =
        wrapping_add(path->parts[kShapePart], first_variant_bonus(composition));
    add_output_history_bonus(*path, history, 12, 140);
    return {std::move(*path)};
  }
  if (!context.settings.extended_search) return {};
  return long_segment_path(context, history, composition, chars, gaps, budget, scratch);
}

}  // namespace lotrevan
