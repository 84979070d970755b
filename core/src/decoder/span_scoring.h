#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/span_candidate.h"
#include "core/src/roman_lookup/dictionary_image.h"

namespace lotrevan {

// Weighted edit distance between a span's lookup key and an entry's match key,
// priced for romanized Khmer (cheap vowel swaps, h/r/s, voicing pairs, doubled
// letters), and the similarity 0..1 derived from it.
struct RomanEditDistance {
  double distance = 0.0;
  double similarity = 1.0;
};
RomanEditDistance roman_edit_distance(std::string_view lookup_key, std::string_view match_key);

// Dice overlap of the two keys' character bigram multisets, 0..1.
double bigram_dice(std::string_view lookup_key, std::string_view match_key);

// The consonants before the first vowel, at most until 3 bytes are taken.
std::string leading_consonants(std::string_view text);

// A key prepared once for many comparisons: its characters, and its character bigrams
// (as char_bigrams gives them) encoded as sorted numbers.
struct ScoringKey {
  std::string_view text;
  std::size_t length = 0;  // characters
  // Whether `chars`, `bigrams` and `gaps` are filled (a match key gets them only once its
  // bounds let it through).
  bool complete = true;
  // Whether `length`, `classes`, `counted` and `cheapest_gap` are filled (a match key gets them
  // only once it is compared by more than its text).
  bool summarized = true;
  std::u32string chars;  // left empty for an ASCII key
  bool ascii = true;     // every character is ASCII (then `text` holds one byte per character)
  std::vector<std::uint64_t> bigrams;
  std::vector<double> gaps;  // the price of passing over each character
  // The cheapest step over one character that this key prices (at most 1, the border's).
  double cheapest_gap = 1.0;
  // How many of its characters fall in each of 32 classes (ASCII letters one class each);
  // `counted` is false when the key is too long for byte counts.
  std::array<std::uint8_t, 32> classes{};
  bool counted = true;
};
ScoringKey scoring_key(std::string_view text);
// Fills what a lazily prepared key left out: its summary alone, or everything.
void summarize_scoring_key(ScoringKey& key);
void complete_scoring_key(ScoringKey& key);
RomanEditDistance roman_edit_distance(const ScoringKey& lookup_key, const ScoringKey& match_key);
// An upper bound of the similarity of the two keys, from their lengths, the characters they
// share and their cheapest gap prices.
double similarity_bound(const ScoringKey& lookup_key, const ScoringKey& match_key);
double bigram_dice(const ScoringKey& lookup_key, const ScoringKey& match_key);

// What candidate scoring reads of a dictionary entry.
struct EntryFields {
  std::string_view target;
  std::string_view canonical_roman;
  std::string_view normalized_key;
  std::vector<std::string_view> alias_keys;  // in stored order, "sk:" keys included
  std::uint32_t frequency = 1;
  std::optional<std::string_view> first_tag;
  std::optional<std::string_view> last_tag;
};

// The fields of an image entry; a read error stops the program.
EntryFields entry_fields(const EntryHandle& entry);
// The same into `fields`, reusing its storage.
void fill_entry_fields(const EntryHandle& entry, EntryFields& fields);

// Scores one dictionary entry as a reading of the span [start, end), or rejects it.
// `lookup_keys` are the span's roman_variants; `exact` and `alias` say how the entry was found.
std::optional<SpanCandidate> candidate_from_entry(std::uint64_t start, std::uint64_t end,
                                                  std::string_view span_text,
                                                  const EntryHandle& entry,
                                                  const std::vector<std::string>& lookup_keys,
                                                  bool exact, bool alias);

// The same over fields already read.
std::optional<SpanCandidate> candidate_from_fields(std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text,
                                                   const EntryFields& entry,
                                                   const std::vector<std::string>& lookup_keys,
                                                   bool exact, bool alias);

// The span's lookup keys prepared once for all the entries scored against them.
std::vector<ScoringKey> scoring_keys(const std::vector<std::string>& lookup_keys);
std::optional<SpanCandidate> candidate_from_entry(std::uint64_t start, std::uint64_t end,
                                                  std::string_view span_text,
                                                  const EntryHandle& entry,
                                                  const std::vector<ScoringKey>& lookup_keys,
                                                  bool exact, bool alias);
std::optional<SpanCandidate> candidate_from_fields(std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text,
                                                   const EntryFields& entry,
                                                   const std::vector<ScoringKey>& lookup_keys,
                                                   bool exact, bool alias);

// Prepares an entry's match keys (its normalized key and alias keys without the "sk:" keys)
// at the front of `match_keys`, reusing the buffers held there, lazily (scoring completes
// them); returns how many.
std::size_t prepare_match_keys(const EntryFields& entry, std::vector<ScoringKey>& match_keys);

// Prepares lookup keys at the front of `keys` as scoring_keys would, reusing the buffers held
// there; returns how many.
std::size_t prepare_lookup_keys(const std::vector<std::string>& lookup_keys,
                                std::vector<ScoringKey>& keys);

// What scoring decides of an entry: its candidate's score and confidence.
struct CandidateScore {
  std::int32_t score = 0;
  double confidence = 0.0;
};

// The score of an entry over match keys already prepared, or none when it is rejected. With a
// floor, an entry whose score falls below it may give nothing: once bounds of its similarities
// show that it cannot reach the floor, it is scored no further.
std::optional<CandidateScore> score_prepared(std::uint64_t start, std::uint64_t end,
                                             std::string_view span_text, const EntryFields& entry,
                                             std::span<ScoringKey> match_keys,
                                             std::span<const ScoringKey> lookup_keys, bool exact,
                                             bool alias, std::optional<std::int32_t> floor = {});

// The candidate of an entry with its score.
SpanCandidate make_candidate(std::uint64_t start, std::uint64_t end, std::string_view span_text,
                             std::string_view target, std::string_view canonical_roman,
                             std::optional<std::string_view> first_tag,
                             std::optional<std::string_view> last_tag, CandidateScore scored);

// candidate_from_fields over match keys already prepared: score_prepared, then make_candidate.
std::optional<SpanCandidate> candidate_from_prepared(
    std::uint64_t start, std::uint64_t end, std::string_view span_text, const EntryFields& entry,
    std::span<ScoringKey> match_keys, std::span<const ScoringKey> lookup_keys, bool exact,
    bool alias, std::optional<std::int32_t> floor = {});

}  // namespace lotrevan
