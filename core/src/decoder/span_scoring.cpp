#include "core/src/decoder/span_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The least of a cell's three candidates. They are sums of prices, never NaN nor −0, so any
// order of comparing them gives the same value; two plain minima compile to branch-free
// instructions where a list minimum branches on every comparison.
inline double least_of(double a, double b, double c) { return std::min(std::min(a, b), c); }

// One row of the table (match-key character i, 1-based) over the lookup key: `row` holds row
// i − 1 on entry and row i on return. `sub(j)` prices v[j] against the row's character.
// With Least, returns the least cell of the row.
template <bool Least, typename Sub>
inline double fill_row(double* row, std::size_t n, std::size_t i, double gap_k,
                       const double* gaps_v, Sub&& sub) {
  double diagonal = row[0];
  double left = static_cast<double>(i);  // the border D(i, 0) = i
  row[0] = left;
  double least = left;
  for (std::size_t j = 1; j <= n; ++j) {
    const double up = row[j];
    const double d = least_of(diagonal + sub(j - 1), up + gaps_v[j - 1], left + gap_k);
    diagonal = up;
    row[j] = d;
    left = d;
    if constexpr (Least) least = std::min(least, d);
  }
  return least;
}

// Two rows at once: cell (i + 1, j) needs (i, j − 1) and (i, j), so the second row follows the
// first one cell behind and the two chains of minima overlap. Every cell gets the same sums
// and minimum as in the definition's row-by-row fill.
template <bool Least, typename Sub1, typename Sub2>
inline double fill_two_rows(double* row, std::size_t n, std::size_t i, double gap_1, double gap_2,
                            const double* gaps_v, Sub1&& sub_1, Sub2&& sub_2) {
  double diagonal_1 = row[0];
  double left_1 = static_cast<double>(i);
  double diagonal_2 = left_1;
  double left_2 = static_cast<double>(i + 1);
  row[0] = left_2;
  double least = left_2;
  for (std::size_t j = 1; j <= n; ++j) {
    const double up = row[j];
    const double d1 = least_of(diagonal_1 + sub_1(j - 1), up + gaps_v[j - 1], left_1 + gap_1);
    const double d2 = least_of(diagonal_2 + sub_2(j - 1), d1 + gaps_v[j - 1], left_2 + gap_2);
    diagonal_1 = up;
    left_1 = d1;
    diagonal_2 = d1;
    left_2 = d2;
    row[j] = d2;
    if constexpr (Least) least = std::min(least, d2);
  }
  return least;
}

// The lookup key v has n characters, the match key k has m; `gaps_v` and `gaps_k` hold gap_cost
// of every position of each. With `ascii`, `bytes_v` and `bytes_k` hold the keys, else `chars_v`
// and `chars_k`. The table is filled row by row, two rows at a time.
// With Beat, the fill stops (giving similarity 0) once the similarity cannot rise above `beat`:
// no cell of a row is below the least cell of the row above, so the distance is at least the
// least cell of any row.
template <bool Beat = false>
RomanEditDistance edit_distance(std::size_t n, std::size_t m, bool ascii, const char32_t* chars_v,
                                const char32_t* chars_k, const unsigned char* bytes_v,
                                const unsigned char* bytes_k, const double* gaps_v,
                                const double* gaps_k, double beat = 0.0) {
  if (n == 0 && m == 0) return {0.0, 1.0};
  // A leaf's row buffer, per thread so that the scoring functions keep their plain signatures;
  // it holds nothing from one call to the next.
  thread_local std::vector<double> buffer;
  if (buffer.size() < n + 1) buffer.resize(n + 1);
  double* row = buffer.data();
  for (std::size_t j = 0; j <= n; ++j) row[j] = static_cast<double>(j);
  const double longest = static_cast<double>(std::max<std::size_t>({n, m, 1}));
  // Whether a row whose least cell is `least` shows that the similarity stays at most `beat`.
  const auto beaten = [&](double least) {
    return Beat && std::clamp(1.0 - least / longest, 0.0, 1.0) <= beat;
  };
  std::size_t i = 1;
  if (ascii) {
    auto priced = [&](unsigned char c) {
      const std::uint8_t* codes = kSubstitutionCodes.code[c];
      return [codes, bytes_v](std::size_t j) { return kSubstitutionPrice[codes[bytes_v[j]]]; };
    };
    for (; i + 1 <= m; i += 2) {
      if (beaten(fill_two_rows<Beat>(row, n, i, gaps_k[i - 1], gaps_k[i], gaps_v,
                                     priced(bytes_k[i - 1]), priced(bytes_k[i])))) {
        return {row[n], 0.0};
      }
    }
    if (i == m) fill_row<false>(row, n, i, gaps_k[i - 1], gaps_v, priced(bytes_k[i - 1]));
  } else {
    auto priced = [&](char32_t c) {
      return [c, chars_v](std::size_t j) { return substitution_price(chars_v[j], c); };
    };
    for (; i + 1 <= m; i += 2) {
      if (beaten(fill_two_rows<Beat>(row, n, i, gaps_k[i - 1], gaps_k[i], gaps_v,
                                     priced(chars_k[i - 1]), priced(chars_k[i])))) {
        return {row[n], 0.0};
      }
    }
    if (i == m) fill_row<false>(row, n, i, gaps_k[i - 1], gaps_v, priced(chars_k[i - 1]));
  }
  const double distance = row[n];
  const double similarity = std::clamp(1.0 - distance / longest, 0.0, 1.0);
  return {distance, similarity};
}

}  // namespace

namespace {

// Letters a to z are classes 0 to 25; every other character shares one of the classes 26 to 31.
// Characters of one class count as shared, so class counts can only overstate what two keys
// share.
std::size_t character_class(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a';
  return 26 + c % 6;
}

// The length, class counts and cheapest gap of a key of n characters, at(i) its i-th: what
// similarity_bound reads.
template <typename At>
void fill_summary(ScoringKey& key, std::size_t n, At&& at) {
  key.length = n;
  key.counted = n <= UINT8_MAX;
  std::array<std::uint8_t, 32> classes{};
  if (key.counted) {
    for (std::size_t i = 0; i < n; ++i) ++classes[character_class(at(i))];
  }
  key.classes = classes;
  // The least of gap_cost over the key's positions.
  double cheapest = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = at(i);
    const double gap = i >= 1 && at(i - 1) == c ? 0.12 : is_vowel(c) ? 0.58 : 0.88;
    cheapest = std::min(cheapest, gap);
  }
  key.cheapest_gap = cheapest;
}

// Buffers start at a size most keys fit, so a reused key rarely grows them again.
constexpr std::size_t kFirstCapacity = 16;

// The bigrams and gap prices over the key's characters: its bytes when it is ASCII, else
// `chars`, already filled.
template <typename Char>
void fill_detail(ScoringKey& key, const Char* const chars, const std::size_t n) {
  if (key.bigrams.capacity() < kFirstCapacity) key.bigrams.reserve(std::max(kFirstCapacity, n));
  if (key.gaps.capacity() < kFirstCapacity) key.gaps.reserve(std::max(kFirstCapacity, n));
  // Every entry a decode scores passes through here: the loops read and write through local
  // pointers, so that no store reloads another field.
  const auto at = [chars](std::size_t i) { return static_cast<char32_t>(chars[i]); };
  if (n == 1) {
    key.bigrams.assign(1, bigram_code(at(0), kSingleCharacter));
  } else {
    key.bigrams.resize(n == 0 ? 0 : n - 1);
    std::uint64_t* const bigrams = key.bigrams.data();
    for (std::size_t i = 0; i + 1 < n; ++i) bigrams[i] = bigram_code(at(i), at(i + 1));
  }
  std::sort(key.bigrams.begin(), key.bigrams.end());
  key.gaps.resize(n);
  double* const gaps = key.gaps.data();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = at(i);
    gaps[i] = i >= 1 && at(i - 1) == c ? 0.12 : is_vowel(c) ? 0.58 : 0.88;
  }
  key.complete = true;
}

void fill_detail(ScoringKey& key) {
  if (key.ascii) {
    fill_detail(key, reinterpret_cast<const unsigned char*>(key.text.data()), key.text.size());
  } else {
    fill_detail(key, key.chars.data(), key.chars.size());
  }
}

void fill_ascii_summary(ScoringKey& key) {
  const std::string_view text = key.text;
  fill_summary(key, text.size(), [&](std::size_t i) { return static_cast<char32_t>(text[i]); });
  key.summarized = true;
}

// Fills `key` for `text`, reusing the buffers it already holds (an ASCII key's characters are
// its bytes, `chars` stays empty). Lazily, an ASCII key gets only its text;
// summarize_scoring_key adds what similarity_bound reads, complete_scoring_key the rest.
void fill_scoring_key(ScoringKey& key, std::string_view text, bool lazily = false) {
  key.text = text;
  key.chars.clear();
  key.complete = false;
  key.summarized = false;
  key.ascii = std::all_of(text.begin(), text.end(), [](char b) { return (b & 0x80) == 0; });
  if (key.ascii) {
    if (lazily) return;
    fill_ascii_summary(key);
  } else {
    key.chars = to_u32(text);
    const char32_t* const chars = key.chars.data();
    fill_summary(key, key.chars.size(), [&](std::size_t i) { return chars[i]; });
    key.summarized = true;
  }
  fill_detail(key);
}

}  // namespace

void summarize_scoring_key(ScoringKey& key) {
  if (!key.summarized) fill_ascii_summary(key);
}

void complete_scoring_key(ScoringKey& key) {
  if (key.complete) return;
  summarize_scoring_key(key);
  fill_detail(key);
}

ScoringKey scoring_key(std::string_view text) {
  ScoringKey key;
  fill_scoring_key(key, text);
  return key;
}

double similarity_bound(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  const std::size_t n = lookup_key.length;
  const std::size_t m = match_key.length;
  if (n == 0 && m == 0) return 1.0;
  // Characters shared as multisets: no path through the table crosses more cells of equal
  // characters, the only steps that cost nothing. Class counts bound them from above.
  std::size_t shared = std::min(n, m);
  if (lookup_key.counted && match_key.counted) {
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    Bytes16 a[2];
    Bytes16 b[2];
    std::memcpy(a, lookup_key.classes.data(), sizeof a);
    std::memcpy(b, match_key.classes.data(), sizeof b);
    const Bytes16 low = a[0] < b[0] ? a[0] : b[0];
    const Bytes16 high = a[1] < b[1] ? a[1] : b[1];
    // The sum of the 32 minima is at most min(n, m) <= 255, so no byte sum carries.
    std::uint64_t words[4];
    std::memcpy(words, &low, 16);
    std::memcpy(words + 2, &high, 16);
    std::uint64_t sum = 0;
    for (std::uint64_t w : words) sum += (w * 0x0101010101010101u) >> 56;
    shared = std::min<std::size_t>(shared, static_cast<std::size_t>(sum));
  }
  // Every other character of either key is passed over (a step across is priced by the match
  // key, at least its cheapest gap; a step down by the lookup key) or substituted (at least
  // 0.24 for one character of each). The cost is linear in the number of substitutions, so
  // the least lies at none or at as many as the shorter key allows.
  const double across = match_key.cheapest_gap;
  const double down = lookup_key.cheapest_gap;
  const std::size_t shorter = std::min(n, m);
  const double none =
      across * static_cast<double>(n - shared) + down * static_cast<double>(m - shared);
  const double most = 0.24 * static_cast<double>(shorter - shared) +
                      across * static_cast<double>(n - shorter) +
                      down * static_cast<double>(m - shorter);
  // The table adds its prices one by one; a small margin keeps the bound above any sum that
  // rounds below the products here.
  const double least = std::max(0.0, std::min(none, most) - 1e-9);
  const double longest = static_cast<double>(std::max<std::size_t>({n, m, 1}));
  return std::clamp(1.0 - least / longest, 0.0, 1.0);
}

std::vector<ScoringKey> scoring_keys(const std::vector<std::string>& lookup_keys) {
  std::vector<ScoringKey> keys;
  keys.reserve(lookup_keys.size());
  for (const auto& key : lookup_keys) keys.push_back(scoring_key(key));
  return keys;
}

namespace {

// The table of two prepared keys: over their bytes when both are ASCII, else over characters
// (an ASCII key holds none of its own, so it is widened into a buffer).
template <bool Beat = false>
RomanEditDistance key_distance(const ScoringKey& lookup_key, const ScoringKey& match_key,
                               double beat = 0.0) {
  const auto bytes = [](const ScoringKey& key) {
    return reinterpret_cast<const unsigned char*>(key.text.data());
  };
  const double* gaps_v = lookup_key.gaps.data();
  const double* gaps_k = match_key.gaps.data();
  if (lookup_key.ascii && match_key.ascii) {
    return edit_distance<Beat>(lookup_key.text.size(), match_key.text.size(), true, nullptr,
                               nullptr, bytes(lookup_key), bytes(match_key), gaps_v, gaps_k, beat);
  }
  // Per thread, as the rows: refilled on every call.
  thread_local std::u32string widened_v;
  thread_local std::u32string widened_k;
  const auto chars = [](const ScoringKey& key, std::u32string& widened) {
    if (!key.ascii) return std::u32string_view(key.chars);
    widened.assign(key.text.begin(), key.text.end());
    return std::u32string_view(widened);
  };
  const std::u32string_view v = chars(lookup_key, widened_v);
  const std::u32string_view k = chars(match_key, widened_k);
  return edit_distance<Beat>(v.size(), k.size(), false, v.data(), k.data(), nullptr, nullptr,
                             gaps_v, gaps_k, beat);
}

}  // namespace

RomanEditDistance roman_edit_distance(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  return key_distance(lookup_key, match_key);
}

namespace {

// The similarity of the two keys when it is above `beat`; else at most `beat` (0 when the table
// was left unfinished).
double similarity_above(const ScoringKey& lookup_key, const ScoringKey& match_key, double beat) {
  return key_distance<true>(lookup_key, match_key, beat).similarity;
}

}  // namespace

RomanEditDistance roman_edit_distance(std::string_view lookup_key, std::string_view match_key) {
  const std::u32string v = to_u32(lookup_key);
  const std::u32string k = to_u32(match_key);
  return edit_distance(v.size(), k.size(), false, v.data(), k.data(), nullptr, nullptr,
                       gap_prices(v).data(), gap_prices(k).data());
}

double bigram_dice(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  const auto& bv = lookup_key.bigrams;
  const auto& bk = match_key.bigrams;
  if (bv.empty() || bk.empty()) return lookup_key.text == match_key.text ? 1.0 : 0.0;
  // Size of the multiset intersection of two sorted lists, merged without branches.
  std::size_t shared = 0;
  const std::uint64_t* a = bv.data();
  const std::uint64_t* b = bk.data();
  for (std::size_t i = 0, j = 0; i < bv.size() && j < bk.size();) {
    const std::uint64_t x = a[i];
    const std::uint64_t y = b[j];
    shared += x == y;
    i += x <= y;
    j += y <= x;
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(bv.size() + bk.size());
}

double bigram_dice(std::string_view lookup_key, std::string_view match_key) {
  return bigram_dice(scoring_key(lookup_key), scoring_key(match_key));
}

namespace {

// The leading consonants are always a prefix of the text.
std::string_view leading_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && pos < 3) {
    std::size_t next = pos;
    const auto c = decode_utf8_at(text, next);
    if (!c || is_vowel(*c)) break;
    pos = next;
  }
  return text.substr(0, pos);
}

}  // namespace

std::string leading_consonants(std::string_view text) { return std::string(leading_prefix(text)); }

namespace {

// 500 for equal leading consonants, 220 when one is a proper prefix of the other.
std::int32_t leading_consonant_bonus(std::string_view span_text, std::string_view normalized_key) {
  const std::string_view p = leading_prefix(span_text);
  const std::string_view q = leading_prefix(normalized_key);
  if (p.empty() || q.empty()) return 0;
  if (p == q) return 500;
  if (p.starts_with(q) || q.starts_with(p)) return 220;
  return 0;
}

}  // namespace

EntryFields entry_fields(const EntryHandle& entry) {
  EntryFields fields;
  fill_entry_fields(entry, fields);
  return fields;
}

void fill_entry_fields(const EntryHandle& entry, EntryFields& fields) {
  EntryHandle::Fields read;
  entry.read_fields(read, fields.alias_keys);
  fields.target = read.target;
  fields.canonical_roman = read.canonical_roman;
  fields.normalized_key = read.normalized_key;
  fields.frequency = read.frequency;
  fields.first_tag = read.first_tag;
  fields.last_tag = read.last_tag;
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
  // The prepared keys live in per-thread buffers that later calls reuse (only their capacity:
  // every call prepares them again); the decoder's own path passes prepared entries instead.
  thread_local std::vector<ScoringKey> match_keys;
  const std::size_t used = prepare_match_keys(entry, match_keys);
  return candidate_from_prepared(start, end, span_text, entry,
                                 std::span<ScoringKey>(match_keys.data(), used), lookup_keys, exact,
                                 alias);
}

std::size_t prepare_match_keys(const EntryFields& entry, std::vector<ScoringKey>& match_keys) {
  // Consonant skeleton keys ("sk:") are lookup aids, not spellings to compare with. The
  // buffers of keys already in the list are reused.
  std::size_t used = 0;
  auto add_match_key = [&](std::string_view key) {
    if (key.starts_with("sk:")) return;
    if (used == match_keys.size()) match_keys.emplace_back();
    fill_scoring_key(match_keys[used++], key, /*lazily=*/true);
  };
  add_match_key(entry.normalized_key);
  for (std::string_view key : entry.alias_keys) add_match_key(key);
  return used;
}

namespace {

struct Terms {
  std::int32_t length = 0;
  std::int32_t flags = 0;
  std::int32_t leading = 0;
  std::int32_t frequency = 0;
};

std::int32_t score_of(const Terms& t, std::uint64_t len, bool exact, bool alias, double dice,
                      double edit) {
  std::int32_t score = t.length;
  score = wrapping_add(score, t.flags);
  score = wrapping_add(score, round_to_i32(2200.0 * dice));
  if (len >= 5 && (exact || alias || edit >= 0.72)) score = wrapping_add(score, 900);
  score = wrapping_add(score, t.leading);
  score = wrapping_add(score, round_to_i32(4600.0 * edit));
  return wrapping_add(score, t.frequency);
}

// At least bigram_dice of the keys: every bigram of the shorter list shared.
double bigram_dice_bound(const ScoringKey& lookup_key, const ScoringKey& match_key) {
  // As many bigrams as char_bigrams gives: a key of one character is its own.
  auto count = [](const ScoringKey& key) { return key.length <= 1 ? key.length : key.length - 1; };
  const std::size_t a = count(lookup_key);
  const std::size_t b = count(match_key);
  if (a == 0 || b == 0) return 1.0;
  return 2.0 * static_cast<double>(std::min(a, b)) / static_cast<double>(a + b);
}

// Spans this long could wrap the 32-bit sum, where bounds would not hold.
constexpr std::uint64_t kBoundedSpanLength = 1u << 20;

// The least edit similarity of an entry found neither by its exact key nor by an alias, and of
// such an entry seen at most once.
constexpr double kFuzzySimilarity = 0.46;
constexpr double kRareSimilarity = 0.65;

}  // namespace

std::size_t prepare_lookup_keys(const std::vector<std::string>& lookup_keys,
                                std::vector<ScoringKey>& keys) {
  if (keys.size() < lookup_keys.size()) keys.resize(lookup_keys.size());
  for (std::size_t i = 0; i < lookup_keys.size(); ++i) fill_scoring_key(keys[i], lookup_keys[i]);
  return lookup_keys.size();
}

std::optional<CandidateScore> score_prepared(std::uint64_t start, std::uint64_t end,
                                             std::string_view span_text, const EntryFields& entry,
                                             std::span<ScoringKey> match_keys,
                                             std::span<const ScoringKey> lookup_keys, bool exact,
                                             bool alias, std::optional<std::int32_t> floor) {
  const std::uint64_t len = end > start ? end - start : 0;
  Terms terms;
  terms.length = static_cast<std::int32_t>(static_cast<std::uint32_t>(len) * 220u);
  if (exact) terms.flags = wrapping_add(terms.flags, 3200);
  if (alias) terms.flags = wrapping_add(terms.flags, 2300);
  terms.leading = leading_consonant_bonus(span_text, entry.normalized_key);
  terms.frequency = round_to_i32(120.0 * std::log(static_cast<double>(entry.frequency) + 1.0));

  // A match key equal to a lookup key has overlap 1 and similarity 1, the most any pair can
  // have: the score is then known without the tables (most exact entries are found so). Every
  // bound below would be 1 as well, so the floor decides as it would there.
  const bool bounded_by_floor = floor && len < kBoundedSpanLength;
  // Overlap and similarity are at most 1: an entry that cannot reach the floor even so is
  // left before any key is compared.
  if (bounded_by_floor && score_of(terms, len, exact, alias, 1.0, 1.0) < *floor) {
    return std::nullopt;
  }
  for (const ScoringKey& lookup_key : lookup_keys) {
    for (const ScoringKey& match_key : match_keys) {
      if (lookup_key.text != match_key.text) continue;
      const std::int32_t score = score_of(terms, len, exact, alias, 1.0, 1.0);
      if (bounded_by_floor && score < *floor) return std::nullopt;
      return CandidateScore{score, 1.0};
    }
  }

  for (ScoringKey& match_key : match_keys) summarize_scoring_key(match_key);
  // The overlaps of every pair, and a bound of each pair's similarity.
  struct Pair {
    double bound;
    std::uint32_t lookup;
    std::uint32_t match;
  };
  // Per thread, as the edit-distance rows above: cleared on every call.
  thread_local std::vector<Pair> pairs;
  pairs.clear();
  double edit_bound = 0.0;
  for (std::size_t l = 0; l < lookup_keys.size(); ++l) {
    for (std::size_t m = 0; m < match_keys.size(); ++m) {
      const double bound = similarity_bound(lookup_keys[l], match_keys[m]);
      edit_bound = std::max(edit_bound, bound);
      pairs.push_back({bound, static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(m)});
    }
  }
  // The best similarity is at most the best bound, so a fuzzy entry whose bound is below its
  // threshold is rejected below whatever the overlaps and edit tables say.
  if (!exact && !alias &&
      (edit_bound < kFuzzySimilarity || (entry.frequency <= 1 && edit_bound < kRareSimilarity))) {
    return std::nullopt;
  }
  // The score only grows with the overlap and the edit similarity, so with their bounds it
  // bounds the score; the overlaps are counted only for entries that this bound lets through.
  if (floor && len < kBoundedSpanLength) {
    double dice_bound = 0.0;
    for (const ScoringKey& lookup_key : lookup_keys) {
      for (const ScoringKey& match_key : match_keys) {
        dice_bound = std::max(dice_bound, bigram_dice_bound(lookup_key, match_key));
      }
    }
    if (score_of(terms, len, exact, alias, dice_bound, edit_bound) < *floor) return std::nullopt;
  }
  // Past the bounds: the overlaps and edit tables read the whole keys.
  for (ScoringKey& match_key : match_keys) complete_scoring_key(match_key);
  double best_dice = 0.0;
  for (const ScoringKey& lookup_key : lookup_keys) {
    for (const ScoringKey& match_key : match_keys) {
      best_dice = std::max(best_dice, bigram_dice(lookup_key, match_key));
    }
  }
  // The score only grows with the edit similarity, so its bound bounds the score.
  if (floor && len < kBoundedSpanLength &&
      score_of(terms, len, exact, alias, best_dice, edit_bound) < *floor) {
    return std::nullopt;
  }
  // The best similarity: pairs with the highest bounds first, until no bound is above it. Pairs
  // of equal bounds keep the order they were made in (lookup key, then match key): an insertion
  // sort, stable and without a buffer, for the dozen pairs an entry mostly has; a full sort on
  // the same order for an entry of many keys.
  if (pairs.size() <= 32) {
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      const Pair pair = pairs[i];
      std::size_t j = i;
      for (; j > 0 && pairs[j - 1].bound < pair.bound; --j) pairs[j] = pairs[j - 1];
      pairs[j] = pair;
    }
  } else {
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      if (a.bound != b.bound) return a.bound > b.bound;
      return a.lookup != b.lookup ? a.lookup < b.lookup : a.match < b.match;
    });
  }
  double best_edit = 0.0;
  const bool fuzzy = !exact && !alias;
  const bool bounded = floor && len < kBoundedSpanLength;
  // A similarity at most `beat` leaves the entry out: below its threshold a fuzzy entry is
  // rejected, and at or below `beat` the score stays under the floor (the score only grows with
  // the similarity, and the value is checked on the score itself). Edit tables then stop as
  // soon as they show a pair cannot pass it, and an entry whose similarities all stay at or
  // below it gives nothing.
  double beat = -1.0;
  if (fuzzy) {
    beat = std::nextafter(entry.frequency <= 1 ? kRareSimilarity : kFuzzySimilarity, 0.0);
  }
  if (bounded) {
    const std::int32_t at_zero = score_of(terms, len, exact, alias, best_dice, 0.0);
    if (at_zero < *floor) {
      // round(4600 s) <= floor - at_zero - 1 keeps the score under the floor, unless the bonus of
      // a long span comes in, which starts at 0.72.
      double most = std::min(1.0, static_cast<double>(*floor - at_zero - 1) / 4600.0);
      if (score_of(terms, len, exact, alias, best_dice, most) >= *floor) {
        most = std::min(most, std::nextafter(0.72, 0.0));
      }
      if (score_of(terms, len, exact, alias, best_dice, most) < *floor) {
        beat = std::max(beat, most);
      }
    }
  }
  for (const Pair& pair : pairs) {
    if (pair.bound <= std::max(best_edit, beat)) break;
    // No pair left can lift the similarity above this bound: below a threshold the entry is
    // rejected, and below the floor it cannot enter the caller's cut.
    if (fuzzy &&
        (pair.bound < kFuzzySimilarity || (entry.frequency <= 1 && pair.bound < kRareSimilarity))) {
      return std::nullopt;
    }
    if (bounded && score_of(terms, len, exact, alias, best_dice, pair.bound) < *floor) {
      return std::nullopt;
    }
    best_edit =
        std::max(best_edit, similarity_above(lookup_keys[pair.lookup], match_keys[pair.match],
                                             std::max(best_edit, beat)));
  }
  if (best_edit <= beat) return std::nullopt;

  if (!exact && !alias) {
    if (best_edit < kFuzzySimilarity) return std::nullopt;
    if (entry.frequency <= 1 && best_edit < kRareSimilarity) return std::nullopt;
  }
  return CandidateScore{score_of(terms, len, exact, alias, best_dice, best_edit), best_edit};
}

SpanCandidate make_candidate(std::uint64_t start, std::uint64_t end, std::string_view span_text,
                             std::string_view target, std::string_view canonical_roman,
                             std::optional<std::string_view> first_tag,
                             std::optional<std::string_view> last_tag, CandidateScore scored) {
  SpanCandidate candidate;
  candidate.span_text = std::string(span_text);
  candidate.target = std::string(target);
  candidate.roman_key = std::string(canonical_roman);
  if (first_tag) candidate.first_tag = std::string(*first_tag);
  if (last_tag) candidate.last_tag = std::string(*last_tag);
  candidate.start = start;
  candidate.end = end;
  candidate.confidence = scored.confidence;
  candidate.score = scored.score;
  candidate.display_score = display_score_of(scored.score);
  candidate.from_proposer = false;
  candidate.in_lexicon = true;
  return candidate;
}

std::optional<SpanCandidate> candidate_from_prepared(
    std::uint64_t start, std::uint64_t end, std::string_view span_text, const EntryFields& entry,
    std::span<ScoringKey> match_keys, std::span<const ScoringKey> lookup_keys, bool exact,
    bool alias, std::optional<std::int32_t> floor) {
  const auto scored =
      score_prepared(start, end, span_text, entry, match_keys, lookup_keys, exact, alias, floor);
  if (!scored) return std::nullopt;
  return make_candidate(start, end, span_text, entry.target, entry.canonical_roman, entry.first_tag,
                        entry.last_tag, *scored);
}

}  // namespace lotrevan
