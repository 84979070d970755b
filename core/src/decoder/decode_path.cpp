/*
 * Scores, grows and ranks the partial covers of the input that a weighted-span search builds.
 * extension_parts works out the five score parts a path would have with one more candidate and
 * leaves the path alone; grow_path then appends the candidate and stores those parts, so a poor
 * extension can be dropped before any path is copied. Parts stay unweighted until weighted_total
 * combines them, and compare_paths ranks by that total before its tie-breaks. An optional scratch
 * remembers lexicon values by word or pair, which changes the cost but not the scores.
 */
#include "core/src/decoder/decode_path.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/src/utf8.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/src/decoder/numeric.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

// The + 1 turns a zero count into 0 instead of the logarithm of zero. Growth is slow: at weight
// 260 a count of 1 gives about 180 and a count of 100 about 1200.
std::int32_t log_term(std::uint32_t count, double weight) {
  return round_to_i32(std::log(static_cast<double>(count) + 1.0) * weight);
}

// Works out 280 × k + c - 2200, so each span pays a fixed charge that only length recovers. One
// span of 8 characters scores 2240 + 400 - 2200 = 440, while two spans of 4 score -1580 each,
// which favours fewer, longer spans.
std::int32_t span_shape(std::uint64_t k, double confidence) {
  std::int32_t c = 400;
  if (k < 3) {
    c = -1800;
  } else if (k == 3) {
    c = -1000;
  } else if (k == 4) {
    c = -500;
  }
  // Multiplied as unsigned so that a huge k wraps instead of overflowing a signed integer.
  std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * 280u);
  value = wrapping_add(value, c);
  value = wrapping_add(value, -2200);
  // NaN compares false, so it never earns the bonus.
  if (k >= 5 && confidence >= 0.62) value = wrapping_add(value, 800);
  return value;
}

// Rewards spans that start and end on the composer's long segments, penalizes spans that
// cut into or across them. Nothing when the composer itself made a too-short segment.
std::int32_t segment_agreement(const SpanCandidate& candidate, const Composition& composition) {
  // This pass must finish before any scoring: a single short segment cancels the agreement for the
  // whole composition, not just for itself.
  for (const auto& segment : composition.segments) {
    if (!segment_long_enough(segment)) return 0;
  }
  const std::uint64_t start = candidate.start;
  const std::uint64_t end = candidate.end;
  std::int32_t sum = 0;
  for (const auto& segment : composition.segments) {
    const std::uint64_t s = segment.start;
    const std::uint64_t e = segment.end;
    // Segments under 4 characters neither reward nor penalize. The first loop has already shown
    // that e is greater than s, so the unsigned subtraction cannot wrap.
    if (e - s < 4) continue;
    if (start == s) {
      sum += 260;
    } else if (s < start && start < e) {
      sum -= 650;
    }
    if (end == e) {
      sum += 260;
    } else if (s < end && end < e) {
      sum -= 650;
    }
    // These two tests charge for each segment edge strictly inside the span. For a segment 4..10,
    // the span 4..10 earns 520, 4..7 gets 260 - 650 = -390, 7..12 gets -650 - 950 = -1600, and
    // 2..12 gets -1900.
    if (start < s && s < end) sum -= 950;
    if (start < e && e < end) sum -= 950;
  }
  return sum;
}

std::uint64_t history_count(const UserHistory& history, const std::string& text) {
  auto it = history.find(text);
  return it == history.end() ? 0 : it->second;
}

}  // namespace

bool segment_long_enough(const ComposerSegment& segment) {
  const std::uint64_t minimum = segment.kind == SegmentKind::Piece ? 2 : 3;
  // The order test comes first because the lengths are unsigned: a reversed segment would
  // otherwise wrap to a huge length and pass.
  return segment.end > segment.start && segment.end - segment.start >= minimum;
}

namespace {

// Two texts as one key: the first one's length, a colon, then both.
std::string pair_key(std::string_view first, std::string_view second) {
  // The length marks where the first text ends, so different pairs cannot share a key: "ab" with
  // "c" gives 2:abc, "a" with "bc" gives 1:abc.
  std::string key = std::to_string(first.size());
  key += ':';
  key += first;
  key += second;
  return key;
}

WordCounts word_counts(const LegacyData& lexicon, const std::string& target) {
  const DictionaryImage& image = lexicon.image;
  // Unigram: the first non-zero of the corpus surface, corpus word and lexicon word counts.
  WordCounts counts;
  // Kept in the result even when it is 0, because word_pair_value uses it to choose the penalty
  // for an unseen pair.
  counts.surface = lexicon.corpus_surface_unigram_count(target);
  if (counts.surface != 0) {
    counts.unigram = log_term(counts.surface, 260.0);
  } else if (auto corpus_word = require(image.find_u32(kCorpusWordUnigrams, target),
                                        "dictionary image corpus word unigram count");
             corpus_word != 0) {
    counts.unigram = log_term(corpus_word, 240.0);
  } else {
    const auto word =
        require(image.find_u32(kWordUnigrams, target), "dictionary image word unigram count");
    counts.unigram = log_term(word, 180.0);
  }
  return counts;
}

// Tries the corpus pair count, then the plain word pair count at a lower weight.
// `previous_surface` is a callable, so its cost is paid only when both counts are zero.
template <typename PreviousSurface>
std::int32_t word_pair_value(const LegacyData& lexicon, const std::string& previous,
                             const std::string& target, PreviousSurface&& previous_surface,
                             std::uint32_t surface) {
  const DictionaryImage& image = lexicon.image;
  if (auto corpus_pair = require(image.find_pair_u32(kCorpusWordBigrams, previous, target),
                                 "dictionary image corpus word bigram count");
      corpus_pair != 0) {
    return log_term(corpus_pair, 320.0);
  }
  if (auto word_pair = require(image.find_pair_u32(kWordBigrams, previous, target),
                               "dictionary image word bigram count");
      word_pair != 0) {
    return log_term(word_pair, 260.0);
  }
  // An unseen pair costs less when both words have a corpus surface count than when either lacks
  // one.
  return previous_surface() != 0 && surface != 0 ? -40 : -90;
}

std::int32_t tag_pair_value(const LegacyData& lexicon, const std::string& previous_tag,
                            const std::string& tag) {
  const auto pair = require(lexicon.image.find_pair_u32(kTagBigrams, previous_tag, tag),
                            "dictionary image tag bigram count");
  // A pair seen once gives about 19. An unseen pair costs 18 only if both tags are known on their
  // own; an unknown tag leaves the score unchanged.
  if (pair != 0) return log_term(pair, 28.0);
  const bool previous_known = lexicon.tag_unigram_count(previous_tag) != 0;
  const bool known = lexicon.tag_unigram_count(tag) != 0;
  return previous_known && known ? -18 : 0;
}

}  // namespace

std::array<std::int32_t, 5> extension_parts(const WeightedSpanContext& context,
                                            const DecodePath& path, const SpanCandidate& candidate,
                                            const UserHistory& history,
                                            const Composition& composition,
                                            DecodeScratch* scratch) {
  const LegacyData& lexicon = *context.lexicon;
  const std::string& target = candidate.target;
  PathMemo* memo = scratch ? &scratch->paths : nullptr;
  // Starts from the path's running parts, so the result is the new cumulative score, not the
  // increment.
  std::array<std::int32_t, 5> parts = path.parts;
  auto add = [&](PathPart part, std::int32_t value) {
    parts[part] = wrapping_add(parts[part], value);
  };
  auto counts_of = [&](const std::string& word) {
    if (!memo) return word_counts(lexicon, word);
    auto it = memo->words.find(word);
    if (it == memo->words.end()) it = memo->words.emplace(word, word_counts(lexicon, word)).first;
    return it->second;
  };

  add(kCandidatePart, candidate.score);

  add(kShapePart, span_shape(char_count(candidate.span_text), candidate.confidence));
  add(kShapePart, segment_agreement(candidate, composition));

  // A counts part that weighs nothing adds nothing to any total or order: its image reads
  // are skipped and the part stays as it was.
  const bool counts_weigh = context.settings.weights[kCountsPart] != 0;
  // With a zero weight this stays all zero, so the add below leaves the part unchanged.
  const WordCounts counts = counts_weigh ? counts_of(target) : WordCounts{};
  add(kCountsPart, counts.unigram);

  if (counts_weigh && !path.output_words.empty()) {
    const std::string& previous = path.output_words.back();
    // The previous word's surface count is read only when neither pair count is found.
    auto previous_surface = [&] {
      if (memo) {
        // Finds the previous word if its counts were remembered when it was scored as a target. A
        // miss reads the lexicon and stores nothing.
        if (auto it = memo->words.find(previous); it != memo->words.end()) {
          return it->second.surface;
        }
      }
      return lexicon.corpus_surface_unigram_count(previous);
    };
    auto value = [&] {
      return word_pair_value(lexicon, previous, target, previous_surface, counts.surface);
    };
    // The value depends only on the two words and the lexicon, so the pair is a sufficient key
    // whichever path asks.
    if (memo) {
      std::string key = pair_key(previous, target);
      auto it = memo->word_pairs.find(key);
      if (it == memo->word_pairs.end())
        it = memo->word_pairs.emplace(std::move(key), value()).first;
      add(kCountsPart, it->second);
    } else {
      add(kCountsPart, value());
    }
  }

  // Only the tags on either side of the join count. A previous candidate with no last tag breaks
  // the chain; the search does not go back to an earlier tag.
  if (!path.last_tags.empty() && path.last_tags.back() && candidate.first_tag) {
    const std::string& previous_tag = *path.last_tags.back();
    const std::string& tag = *candidate.first_tag;
    if (memo) {
      std::string key = pair_key(previous_tag, tag);
      auto it = memo->tag_pairs.find(key);
      if (it == memo->tag_pairs.end()) {
        it = memo->tag_pairs.emplace(std::move(key), tag_pair_value(lexicon, previous_tag, tag))
                 .first;
      }
      add(kTagsPart, it->second);
    } else {
      add(kTagsPart, tag_pair_value(lexicon, previous_tag, tag));
    }
  }

  // The cap limits this bonus to 640 per word: a count of 3 adds 240, a count of 20 adds 640.
  const std::uint64_t count = std::min<std::uint64_t>(history_count(history, target), 8);
  add(kHistoryPart, static_cast<std::int32_t>(count * 80));
  return parts;
}

DecodePath grow_path(DecodePath&& path, const SpanCandidate& candidate,
                     const std::array<std::int32_t, 5>& parts) {
  // Stored, not added: `parts` must be what extension_parts returned for this same path and
  // candidate, or the score no longer matches the segments.
  path.parts = parts;
  path.last_end = candidate.end;
  // The four vectors grow together, one element per span, so an index means the same span in each.
  path.roman_keys.push_back(candidate.roman_key);
  path.output_words.push_back(candidate.target);
  path.last_tags.push_back(candidate.last_tag);
  path.segments.push_back(candidate);
  return path;
}

namespace {

// A copy of `from` with room for one more element.
template <typename T>
void copy_with_room(std::vector<T>& to, const std::vector<T>& from) {
  // `to` has to be empty for this reservation to cover the copy and the extra element.
  to.reserve(from.size() + 1);
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

DecodePath grow_path(const DecodePath& path, const SpanCandidate& candidate,
                     const std::array<std::int32_t, 5>& parts) {
  // The copy is made with room for the new span, so growing it moves nothing again.
  DecodePath grown;
  copy_with_room(grown.segments, path.segments);
  copy_with_room(grown.roman_keys, path.roman_keys);
  copy_with_room(grown.output_words, path.output_words);
  copy_with_room(grown.last_tags, path.last_tags);
  // last_end and parts are not copied above because the moving overload overwrites both.
  return grow_path(std::move(grown), candidate, parts);
}

DecodePath extend_path(const WeightedSpanContext& context, DecodePath path,
                       const SpanCandidate& candidate, const UserHistory& history,
                       const Composition& composition, DecodeScratch* scratch) {
  // Scored before the move below, since scoring reads the path's last word and tag.
  const auto parts = extension_parts(context, path, candidate, history, composition, scratch);
  return grow_path(std::move(path), candidate, parts);
}

std::int32_t weighted_total(const std::array<std::int32_t, 5>& parts,
                            const std::array<std::int32_t, 5>& weights) {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    // Unsigned arithmetic gives the same low 32 bits as signed multiplication, but wraps where
    // signed overflow would be undefined.
    total += static_cast<std::uint32_t>(weights[i]) * static_cast<std::uint32_t>(parts[i]);
  }
  return static_cast<std::int32_t>(total);
}

std::int32_t weighted_total(const DecodePath& path, const std::array<std::int32_t, 5>& weights) {
  return weighted_total(path.parts, weights);
}

std::string path_output_text(const DecodePath& path) {
  std::string text;
  for (const auto& word : path.output_words) text += word;
  return text;
}

std::strong_ordering compare_paths(const DecodePath& a, const DecodePath& b,
                                   const DecoderSettings& settings) {
  const std::int32_t ta = weighted_total(a, settings.weights);
  const std::int32_t tb = weighted_total(b, settings.weights);
  // Operands are swapped so that the larger total orders as less, which means first; the end and
  // character tests below do the same.
  if (ta != tb) return tb <=> ta;
  if (a.segments.size() != b.segments.size()) return a.segments.size() <=> b.segments.size();
  if (a.last_end != b.last_end) return b.last_end <=> a.last_end;
  auto chars = [](const DecodePath& p) {
    std::size_t n = 0;
    for (const auto& word : p.output_words) n += char_count(word);
    return n;
  };
  if (auto ca = chars(a), cb = chars(b); ca != cb) return cb <=> ca;
  if (auto c = path_output_text(a).compare(path_output_text(b)); c != 0) return c <=> 0;
  const std::size_t common = std::min(a.roman_keys.size(), b.roman_keys.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = a.roman_keys[i].compare(b.roman_keys[i]); c != 0) return c <=> 0;
  }
  // Reached when the shared keys are all equal; the shorter list then ranks first.
  return a.roman_keys.size() <=> b.roman_keys.size();
}

void add_output_history_bonus(DecodePath& path, const UserHistory& history, std::uint64_t cap,
                              std::int32_t step) {
  // Looks up the whole joined output, unlike the per-word bonus in extension_parts. With a count
  // of 12, a cap of 5 and a step of 100 it adds 500. Each call adds again, and the changed part
  // affects ranking, so it belongs once per path and before sorting.
  const std::uint64_t count = std::min(history_count(history, path_output_text(path)), cap);
  path.parts[kHistoryPart] =
      wrapping_add(path.parts[kHistoryPart], static_cast<std::int32_t>(count) * step);
}

void sort_and_cut_paths(std::vector<DecodePath>& paths, const DecoderSettings& settings,
                        std::uint64_t limit) {
  // Stability keeps paths that compare equal in their incoming order, so the cut gives repeatable
  // results for the same input order.
  std::stable_sort(paths.begin(), paths.end(), [&](const DecodePath& a, const DecodePath& b) {
    return compare_paths(a, b, settings) < 0;
  });
  // The cut follows the full sort, so the best paths survive; a limit of 0 empties the list.
  if (paths.size() > limit) paths.resize(static_cast<std::size_t>(limit));
}

}  // namespace lotrevan
