#include "core/src/decoder/span_scoring.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/numeric.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {
namespace {

bool is_vowel(char32_t c) {
  return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'y';
}

bool is_hrs(char32_t c) { return c == U'h' || c == U'r' || c == U's'; }

bool is_voicing_pair(char32_t x, char32_t y) {
  auto pair = [&](char32_t a, char32_t b) { return (x == a && y == b) || (x == b && y == a); };
  return pair(U'b', U'p') || pair(U'd', U't') || pair(U'g', U'k') || pair(U'm', U'n');
}

double substitution_cost(char32_t x, char32_t y) {
  if (x == y) return 0.0;
  if (is_vowel(x) && is_vowel(y)) return 0.32;
  if (is_hrs(x) && is_hrs(y)) return 0.28;
  if (is_voicing_pair(x, y)) return 0.24;
  return 1.0;
}

// Cost of passing over a character, priced by the p-th character of s (1-based):
// a doubled letter is almost free, a vowel cheaper than a consonant.
double gap_cost(const std::u32string& s, std::size_t p) {
  const char32_t c = s[p - 1];
  if (p >= 2 && s[p - 2] == c) return 0.12;
  if (is_vowel(c)) return 0.58;
  return 0.88;
}

}  // namespace

RomanEditDistance roman_edit_distance(std::string_view lookup_key, std::string_view match_key) {
  const std::u32string v = to_u32(lookup_key);
  const std::u32string k = to_u32(match_key);
  const std::size_t n = v.size();
  const std::size_t m = k.size();
  if (n == 0 && m == 0) return {0.0, 1.0};

  // Row i holds D(i, 0..n); the border counts whole units.
  std::vector<double> previous(n + 1);
  std::vector<double> current(n + 1);
  for (std::size_t j = 0; j <= n; ++j) previous[j] = static_cast<double>(j);
  for (std::size_t i = 1; i <= m; ++i) {
    current[0] = static_cast<double>(i);
    for (std::size_t j = 1; j <= n; ++j) {
      const double diagonal = previous[j - 1] + substitution_cost(v[j - 1], k[i - 1]);
      const double over_match = previous[j] + gap_cost(v, j);
      const double over_lookup = current[j - 1] + gap_cost(k, i);
      current[j] = std::min({diagonal, over_match, over_lookup});
    }
    std::swap(previous, current);
  }
  const double distance = previous[n];
  const double longest = static_cast<double>(std::max<std::size_t>({n, m, 1}));
  const double similarity = std::clamp(1.0 - distance / longest, 0.0, 1.0);
  return {distance, similarity};
}

double bigram_dice(std::string_view lookup_key, std::string_view match_key) {
  const std::vector<std::string> bv = char_bigrams(lookup_key);
  const std::vector<std::string> bk = char_bigrams(match_key);
  if (bv.empty() || bk.empty()) return lookup_key == match_key ? 1.0 : 0.0;
  std::map<std::string_view, std::size_t> counts;
  for (const auto& b : bv) ++counts[b];
  std::size_t shared = 0;
  for (const auto& b : bk) {
    auto it = counts.find(b);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++shared;
    }
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(bv.size() + bk.size());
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
  return candidate_from_fields(start, end, span_text, entry_fields(entry), lookup_keys, exact,
                               alias);
}

std::optional<SpanCandidate> candidate_from_fields(std::uint64_t start, std::uint64_t end,
                                                   std::string_view span_text,
                                                   const EntryFields& entry,
                                                   const std::vector<std::string>& lookup_keys,
                                                   bool exact, bool alias) {
  // Consonant skeleton keys ("sk:") are lookup aids, not spellings to compare with.
  std::vector<std::string_view> match_keys;
  auto add_match_key = [&](std::string_view key) {
    if (!key.starts_with("sk:")) match_keys.push_back(key);
  };
  add_match_key(entry.normalized_key);
  for (std::string_view key : entry.alias_keys) add_match_key(key);

  double best_edit = 0.0;
  double best_dice = 0.0;
  for (const auto& lookup_key : lookup_keys) {
    for (std::string_view match_key : match_keys) {
      best_edit = std::max(best_edit, roman_edit_distance(lookup_key, match_key).similarity);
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
