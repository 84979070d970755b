#include "core/src/decoder/span_scoring.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/numeric.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
namespace {

constexpr bool is_vowel(char32_t c) {
  return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'y';
}

constexpr bool is_hrs(char32_t c) { return c == U'h' || c == U'r' || c == U's'; }

constexpr bool is_voicing_pair(char32_t x, char32_t y) {
  auto pair = [&](char32_t a, char32_t b) { return (x == a && y == b) || (x == b && y == a); };
  return pair(U'b', U'p') || pair(U'd', U't') || pair(U'g', U'k') || pair(U'm', U'n');
}

constexpr double substitution_cost(char32_t x, char32_t y) {
  if (x == y) return 0.0;
  if (is_vowel(x) && is_vowel(y)) return 0.32;
  if (is_hrs(x) && is_hrs(y)) return 0.28;
  if (is_voicing_pair(x, y)) return 0.24;
  return 1.0;
}

// Cost of passing over a character, priced by the p-th character of s (1-based):
// a doubled letter is almost free, a vowel cheaper than a consonant.
constexpr double gap_cost(std::u32string_view s, std::size_t p) {
  const char32_t c = s[p - 1];
  if (p >= 2 && s[p - 2] == c) return 0.12;
  if (is_vowel(c)) return 0.58;
  return 0.88;
}

// A 2-character window as one number; a key of one character is its own "bigram" and can
// never equal a window, since code points stay below 2^21.
constexpr std::uint64_t bigram_code(char32_t first, char32_t second) {
  return (std::uint64_t{first} << 32) | std::uint64_t{second};
}
constexpr std::uint64_t kSingleCharacter = 0xFFFFFFFFu;

// Substitution prices of ASCII characters, by code: 0 equal, 1 both vowels, 2 both in h/r/s,
// 3 a voicing pair, 4 anything else. Characters outside ASCII belong to no class.
constexpr double kSubstitutionPrice[] = {0.0, 0.32, 0.28, 0.24, 1.0};

struct SubstitutionCodes {
  std::uint8_t code[128][128];
};

constexpr SubstitutionCodes make_substitution_codes() {
  SubstitutionCodes t{};
  for (char32_t x = 0; x < 128; ++x) {
    for (char32_t y = 0; y < 128; ++y) {
      const double price = substitution_cost(x, y);
      std::uint8_t code = 4;
      for (std::uint8_t c = 0; c < 5; ++c) {
        if (kSubstitutionPrice[c] == price) {
          code = c;
          break;
        }
      }
      t.code[x][y] = code;
    }
  }
  return t;
}

constexpr SubstitutionCodes kSubstitutionCodes = make_substitution_codes();

double substitution_price(char32_t x, char32_t y) {
  if (x < 128 && y < 128) return kSubstitutionPrice[kSubstitutionCodes.code[x][y]];
  return x == y ? 0.0 : 1.0;
}

std::vector<double> gap_prices(std::u32string_view s) {
  std::vector<double> prices(s.size());
  for (std::size_t p = 1; p <= s.size(); ++p) prices[p - 1] = gap_cost(s, p);
  return prices;
}

// `gaps_v` and `gaps_k` hold gap_cost of every position of v and k. The table is filled by
// anti-diagonals (cells with equal i + j), whose cells do not depend on each other, so that the
// processor can work on several at once; every cell gets the same sums and minimum as in a
// row-by-row fill.
RomanEditDistance edit_distance(std::u32string_view v, std::u32string_view k,
                                const std::vector<double>& gaps_v,
                                const std::vector<double>& gaps_k) {
  const std::size_t n = v.size();
  const std::size_t m = k.size();
  if (n == 0 && m == 0) return {0.0, 1.0};
  // Three anti-diagonals indexed by the row i: d − 2, d − 1 and d.
  thread_local std::vector<double> buffer;
  if (buffer.size() < 3 * (m + 1)) buffer.resize(3 * (m + 1));
  double* before = buffer.data();
  double* last = before + (m + 1);
  double* current = last + (m + 1);
  last[0] = 0.0;  // d = 0: the cell (0, 0)
  for (std::size_t d = 1; d <= m + n; ++d) {
    const std::size_t low = d > n ? d - n : 0;
    const std::size_t high = std::min(d, m);
    std::size_t i = low;
    // The border: D(0, j) = j and D(i, 0) = i, in whole units.
    if (i == 0) {
      current[0] = static_cast<double>(d);
      ++i;
    }
    const std::size_t inner_high = d <= m ? high - 1 : high;  // cell (d, 0) is a border too
    for (; i <= inner_high; ++i) {
      const std::size_t j = d - i;
      const double diagonal = before[i - 1] + substitution_price(v[j - 1], k[i - 1]);
      const double over_match = last[i - 1] + gaps_v[j - 1];
      const double over_lookup = last[i] + gaps_k[i - 1];
      current[i] = std::min({diagonal, over_match, over_lookup});
    }
    if (d <= m) current[d] = static_cast<double>(d);
    double* recycled = before;
    before = last;
    last = current;
    current = recycled;
  }
  const double distance = last[m];
  const double longest = static_cast<double>(std::max<std::size_t>({n, m, 1}));
  const double similarity = std::clamp(1.0 - distance / longest, 0.0, 1.0);
  return {distance, similarity};
}

}  // namespace

namespace {

// Fills `key` for `text`, reusing the buffers it already holds.
void fill_scoring_key(ScoringKey& key, std::string_view text) {
  key.text = text;
  std::u32string& c = key.chars;
  c.clear();
  if (std::all_of(text.begin(), text.end(), [](char b) { return (b & 0x80) == 0; })) {
    for (char b : text) c.push_back(static_cast<char32_t>(b));
  } else {
    c = to_u32(text);
  }
  key.bigrams.clear();
  if (c.size() == 1) {
    key.bigrams.push_back(bigram_code(c[0], kSingleCharacter));
  } else {
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      key.bigrams.push_back(bigram_code(c[i], c[i + 1]));
    }
  }
  std::sort(key.bigrams.begin(), key.bigrams.end());
  key.gaps.resize(c.size());
  key.cheapest_gap = 1.0;
  for (std::size_t p = 1; p <= c.size(); ++p) {
    key.gaps[p - 1] = gap_cost(c, p);
    key.cheapest_gap = std::min(key.cheapest_gap, key.gaps[p - 1]);
  }
}

}  // namespace

ScoringKey scoring_key(std::string_view text) {
  ScoringKey key;
  fill_scoring_key(key, text);
  return key;
}

double similarity_bound(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  const std::size_t n = lookup_key.chars.size();
  const std::size_t m = match_key.chars.size();
  // Every path through the table makes at least m − n steps down, each priced by a character
  // of the lookup key (or the border), and at least n − m steps across, priced by the match key.
  const double least = m > n ? static_cast<double>(m - n) * lookup_key.cheapest_gap
                             : static_cast<double>(n - m) * match_key.cheapest_gap;
  const double longest = static_cast<double>(std::max<std::size_t>({n, m, 1}));
  return std::clamp(1.0 - least / longest, 0.0, 1.0);
}

std::vector<ScoringKey> scoring_keys(const std::vector<std::string>& lookup_keys) {
  std::vector<ScoringKey> keys;
  keys.reserve(lookup_keys.size());
  for (const auto& key : lookup_keys) keys.push_back(scoring_key(key));
  return keys;
}

RomanEditDistance roman_edit_distance(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  return edit_distance(lookup_key.chars, match_key.chars, lookup_key.gaps, match_key.gaps);
}

RomanEditDistance roman_edit_distance(std::string_view lookup_key, std::string_view match_key) {
  const std::u32string v = to_u32(lookup_key);
  const std::u32string k = to_u32(match_key);
  return edit_distance(v, k, gap_prices(v), gap_prices(k));
}

double bigram_dice(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  const auto& bv = lookup_key.bigrams;
  const auto& bk = match_key.bigrams;
  if (bv.empty() || bk.empty()) return lookup_key.text == match_key.text ? 1.0 : 0.0;
  // Size of the multiset intersection of two sorted lists.
  std::size_t shared = 0;
  for (std::size_t i = 0, j = 0; i < bv.size() && j < bk.size();) {
    if (bv[i] < bk[j]) {
      ++i;
    } else if (bk[j] < bv[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(bv.size() + bk.size());
}

double bigram_dice(std::string_view lookup_key, std::string_view match_key) {
  return bigram_dice(scoring_key(lookup_key), scoring_key(match_key));
}

std::string leading_consonants(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < 3) {
    std::size_t next = pos;
    const auto c = decode_utf8_at(text, next);
    if (!c || is_vowel(*c)) break;
    out.append(text.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

namespace {

// 500 for equal leading consonants, 220 when one is a proper prefix of the other.
std::int32_t leading_consonant_bonus(std::string_view span_text, std::string_view normalized_key) {
  const std::string p = leading_consonants(span_text);
  const std::string q = leading_consonants(normalized_key);
  if (p.empty() || q.empty()) return 0;
  if (p == q) return 500;
  if (p.starts_with(q) || q.starts_with(p)) return 220;
  return 0;
}

}  // namespace

EntryFields entry_fields(const EntryHandle& entry) {
  EntryFields fields;
  fields.target = entry.target();
  fields.canonical_roman = entry.canonical_roman();
  fields.normalized_key = entry.normalized_key();
  fields.alias_keys = entry.alias_keys();
  fields.frequency = entry.frequency();
  fields.first_tag = entry.first_tag();
  fields.last_tag = entry.last_tag();
  return fields;
}

std::optional<SpanCandidate> candidate_from_entry(std::uint64_t start, std::uint64_t end,
                                                  std::string_view span_text,
                                                  const EntryHandle& entry,
                                                  const std::vector<std::string>& lookup_keys,
                                                  bool exact, bool alias) {
  return candidate_from_fields(start, end, span_text, entry_fields(entry),
                               scoring_keys(lookup_keys), exact, alias);
}

std::optional<SpanCandidate> candidate_from_entry(std::uint64_t start, std::uint64_t end,
                                                  std::string_view span_text,
                                                  const EntryHandle& entry,
                                                  const std::vector<ScoringKey>& lookup_keys,
                                                  bool exact, bool alias) {
  return candidate_from_fields(start, end, span_text, entry_fields(entry), lookup_keys, exact,
                               alias);
}

std::optional<SpanCandidate> candidate_from_fields(std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text,
                                                   const EntryFields& entry,
                                                   const std::vector<std::string>& lookup_keys,
                                                   bool exact, bool alias) {
  return candidate_from_fields(start, end, span_text, entry, scoring_keys(lookup_keys), exact,
                               alias);
}

std::optional<SpanCandidate> candidate_from_fields(std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text,
                                                   const EntryFields& entry,
                                                   const std::vector<ScoringKey>& lookup_keys,
                                                   bool exact, bool alias) {
  // Consonant skeleton keys ("sk:") are lookup aids, not spellings to compare with. The
  // prepared keys live in per-thread buffers that later calls reuse.
  thread_local std::vector<ScoringKey> match_keys;
  std::size_t used = 0;
  auto add_match_key = [&](std::string_view key) {
    if (key.starts_with("sk:")) return;
    if (used == match_keys.size()) match_keys.emplace_back();
    fill_scoring_key(match_keys[used++], key);
  };
  add_match_key(entry.normalized_key);
  for (std::string_view key : entry.alias_keys) add_match_key(key);

  double best_edit = 0.0;
  double best_dice = 0.0;
  for (const auto& lookup_key : lookup_keys) {
    for (std::size_t m = 0; m < used; ++m) {
      const ScoringKey& match_key = match_keys[m];
      // Long aliases of long entries rarely beat the best so far; their length shows it.
      if (similarity_bound(lookup_key, match_key) > best_edit) {
        best_edit = std::max(best_edit, roman_edit_distance(lookup_key, match_key).similarity);
      }
      best_dice = std::max(best_dice, bigram_dice(lookup_key, match_key));
    }
  }

  if (!exact && !alias) {
    if (best_edit < 0.46) return std::nullopt;
    if (entry.frequency <= 1 && best_edit < 0.65) return std::nullopt;
  }

  const std::uint64_t len = end > start ? end - start : 0;
  std::int32_t score = static_cast<std::int32_t>(static_cast<std::uint32_t>(len) * 220u);
  if (exact) score = wrapping_add(score, 3200);
  if (alias) score = wrapping_add(score, 2300);
  score = wrapping_add(score, round_to_i32(2200.0 * best_dice));
  if (len >= 5 && (exact || alias || best_edit >= 0.72)) score = wrapping_add(score, 900);
  score = wrapping_add(score, leading_consonant_bonus(span_text, entry.normalized_key));
  score = wrapping_add(score, round_to_i32(4600.0 * best_edit));
  score = wrapping_add(score,
                       round_to_i32(120.0 * std::log(static_cast<double>(entry.frequency) + 1.0)));

  SpanCandidate candidate;
  candidate.span_text = std::string(span_text);
  candidate.target = std::string(entry.target);
  candidate.roman_key = std::string(entry.canonical_roman);
  if (entry.first_tag) candidate.first_tag = std::string(*entry.first_tag);
  if (entry.last_tag) candidate.last_tag = std::string(*entry.last_tag);
  candidate.start = start;
  candidate.end = end;
  candidate.confidence = best_edit;
  candidate.score = score;
  candidate.display_score = display_score_of(score);
  candidate.from_proposer = false;
  candidate.in_lexicon = true;
  return candidate;
}

}  // namespace lotrevan
