#include "core/src/roman_lookup/fuzzy_search.h"

#include <algorithm>
#include <numeric>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

constexpr std::size_t kMaxKeys = 20;
constexpr std::size_t kPrefixChars = 3;
constexpr std::size_t kLetterTableMaxChars = 3;

struct SymbolRow {
  char typed;
  std::string_view result;
};

constexpr SymbolRow kSymbolTable[] = {
    {'1', "\u17E1"}, {'!', "!"},       {'2', "\u17E2"}, {'@', "\u17D7"}, {'"', "\u17D7"},
    {'3', "\u17E3"}, {'#', "\u17CA"},  {'4', "\u17E4"}, {'$', "\u17DB"}, {'5', "\u17E5"},
    {'%', "\u17D0"}, {'\'', "\u17D0"}, {'6', "\u17E6"}, {'^', "\u17CC"}, {'=', "\u17CC"},
    {'7', "\u17E7"}, {'&', "\u17CD"},  {'8', "\u17E8"}, {'*', "\u17CF"}, {'9', "\u17E9"},
    {'(', "\u17CE"}, {'0', "\u17E0"},  {')', "\u17D1"}, {'~', ")"},
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// One key the search expands, with its normal form when the index gave it
// (the index holds every key's normal form; prefix completion does not).
struct ListedKey {
  std::string_view key;
  std::string_view normal;
  bool normal_known = false;
};

// The distinct keys the search expands, in the order found: views into the
// index or the image, which outlive the search. At most 20, so a linear
// membership test is cheapest.
struct KeyList {
  std::vector<ListedKey> keys;

  void add(const ListedKey& listed) {
    const auto known = std::find_if(
        keys.begin(), keys.end(), [&](const ListedKey& other) { return other.key == listed.key; });
    if (known == keys.end()) keys.push_back(listed);
  }
};

// All keys of the legacy roman keys section, in section order; nothing at all
// when any of them cannot be read.
std::vector<std::string_view> all_roman_keys(const DictionaryImage& image) {
  const ByteView records = image.view(kLegacyRomanKeys);
  std::vector<std::string_view> keys;
  keys.reserve(records.size() / kKeyRecordBytes + 1);
  for (std::size_t offset = 0; offset < records.size(); offset += kKeyRecordBytes) {
    const auto id = read_u32_le(records, offset);
    if (!id) return {};
    auto key = image.string(*id);
    if (!key) return {};
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace

bool normalized_starts_with(std::string_view key, std::string_view prefix) {
  // ASCII keys (nearly all of them) are normalized on the fly, without an
  // allocation: letters lower-cased; digits, space, comma and underscore kept;
  // every other ASCII character dropped. Anything else takes the full rule.
  std::size_t matched = 0;
  for (const char byte : key) {
    if (matched == prefix.size()) return true;
    char c = byte;
    if (static_cast<unsigned char>(c) >= 0x80) return normalize_roman(key).starts_with(prefix);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '_';
    if (!kept) continue;
    if (prefix[matched] != c) return false;
    ++matched;
  }
  return matched == prefix.size();
}

bool normalized_equals(std::string_view key, std::string_view normalized) {
  // The same on-the-fly rule as normalized_starts_with; the whole key must be used up.
  std::size_t matched = 0;
  for (const char byte : key) {
    char c = byte;
    if (static_cast<unsigned char>(c) >= 0x80) return normalize_candidate_key(key) == normalized;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '_';
    if (!kept) continue;
    if (matched == normalized.size() || normalized[matched] != c) return false;
    ++matched;
  }
  return matched == normalized.size();
}

namespace {

void complete_prefix(const LegacyData& lexicon, const std::string& q, KeyList& key_list) {
  const std::string_view p = char_slice(q, 0, kPrefixChars);
  std::vector<std::string_view> candidates;
  auto listed = lexicon.image.postings_strings(kLegacyPrefixKeys, kLegacyPrefixPostings, p);
  if (listed && *listed) {
    candidates = std::move(**listed);
  } else {
    candidates = all_roman_keys(lexicon.image);
  }
  for (const std::string_view candidate : candidates) {
    if (key_list.keys.size() >= kMaxKeys) break;
    if (!normalized_starts_with(candidate, q)) continue;
    key_list.add({candidate, {}, false});
  }
}

}  // namespace

bool search_score_is_before(const SearchHitScore& a, const SearchHitScore& b) {
  if (a.exact != b.exact) return a.exact;
  if (a.exact) {
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
    if (a.target_chars != b.target_chars) return a.target_chars < b.target_chars;
    if (a.key_chars != b.key_chars) return a.key_chars < b.key_chars;
  } else {
    if (a.target_chars != b.target_chars) return a.target_chars < b.target_chars;
    if (a.key_chars != b.key_chars) return a.key_chars < b.key_chars;
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
  }
  return a.order < b.order;
}

namespace {

// Whether a later record of a target replaces its stored score.
bool replaces(const SearchHitScore& score, const SearchHitScore& old) {
  if (score.exact != old.exact) return score.exact;
  return search_score_is_before(score, old);
}

}  // namespace

void best_hit_update(SearchHitList& hits, SearchScoreMap& scores, std::string_view target,
                     const SearchHitScore& score) {
  auto [it, inserted] = scores.try_emplace(std::string(target), score);
  if (inserted) {
    hits.emplace_back(target);
    return;
  }
  if (replaces(score, it->second)) it->second = score;
}

bool search_hit_is_less(const UserHistory& counts, const SearchScoreMap& scores, std::string_view a,
                        std::string_view b) {
  const auto count_of = [&](std::string_view text) -> std::uint64_t {
    const auto it = counts.find(std::string(text));
    return it == counts.end() ? 0 : it->second;
  };
  const auto score_of = [&](std::string_view text) {
    const auto it = scores.find(std::string(text));
    return it == scores.end() ? SearchHitScore{} : it->second;
  };
  const std::uint64_t ca = count_of(a);
  const std::uint64_t cb = count_of(b);
  if (ca != cb) return ca > cb;
  return search_score_is_before(score_of(a), score_of(b));
}

const std::vector<std::string>& sentence_punctuation_hits() {
  static const std::vector<std::string> hits = {"\u17D4", "\u17D5", ".", "?", "!", "\u2026"};
  return hits;
}

const char* search_symbol_result(char typed) {
  for (const SymbolRow& row : kSymbolTable) {
    if (row.typed == typed) return row.result.data();
  }
  return nullptr;
}

const std::vector<SearchLetterRow>& search_letter_table() {
  static const std::vector<SearchLetterRow> rows = {
      {"k", "\u1780"},
      {"kh", "\u1781"},
      {"g", "\u1782"},
      {"gh", "\u1783"},
      {"ng", "\u1784"},
      {"ch", "\u1785"},
      {"chh", "\u1786"},
      {"j", "\u1787"},
      {"jh", "\u1788"},
      {"nh", "\u1789"},
      {"d", "\u178A"},
      {"dd", "\u178C"},
      {"ddh", "\u178D"},
      {"n", "\u178E"},
      {"t", "\u178F"},
      {"th", "\u1790"},
      {"tt", "\u1791"},
      {"tth", "\u1792"},
      {"n", "\u1793"},
      {"b", "\u1794"},
      {"bh", "\u1795"},
      {"p", "\u1796"},
      {"ph", "\u1797"},
      {"m", "\u1798"},
      {"y", "\u1799"},
      {"r", "\u179A"},
      {"l", "\u179B"},
      {"v", "\u179C"},
      {"s", "\u179F"},
      {"h", "\u17A0"},
      {"l", "\u17A1"},
      {"or", "\u17A2"},
      {"a", "\u17A2"},
      {"aa", "\u17A2\u17B6"},
      {"ae", "\u17AF"},
      {"ao", "\u17B1"},
      {"av", "\u17A2\u17B6\u179C"},
      {"o", "\u17A2\u17BC\u1793"},
      {"ngg", "\u1784\u17C9"},
  };
  return rows;
}

std::vector<std::string> LegacyData::fuzzy_search(std::string_view query, const UserHistory& counts,
                                                  std::uint64_t limit) const {
  std::string_view raw = query;
  if (raw.ends_with(' ')) raw.remove_suffix(1);

  // Fixed answers, whatever the limit.
  if (raw == ".") return sentence_punctuation_hits();
  if (!raw.empty() && std::all_of(raw.begin(), raw.end(), is_ascii_digit)) {
    std::string khmer;
    for (const char c : raw) append_utf8(khmer, static_cast<char32_t>(0x17E0 + (c - '0')));
    return {khmer};
  }
  if (raw.size() == 1) {
    if (const char* symbol = search_symbol_result(raw[0])) return {symbol};
  }

  const std::string q = normalize_roman(raw);
  if (q.empty()) return {};
  const std::size_t q_chars = char_count(q);

  // The index's hits name distinct documents, and so distinct keys: they
  // start the key list without a membership test.
  KeyList key_list;
  key_list.keys.reserve(kMaxKeys);
  for (const SearchIndexKeyHit& hit : search_index.search_keys(raw)) {
    key_list.keys.push_back({hit.input_key, hit.normalized, true});
  }
  if (q_chars < 2 || key_list.keys.empty()) complete_prefix(*this, q, key_list);

  // The hit list with its scores, as best_hit_update keeps them; a few dozen
  // targets at most, viewed in the image or the letter table. Frequencies are
  // filled in below: both records of one target have its one frequency, so
  // they never decide between them.
  struct Hit {
    std::string_view target;
    SearchHitScore score;
  };
  std::vector<Hit> hits;
  const auto record = [&hits](std::string_view target, const SearchHitScore& score) {
    const auto known = std::find_if(hits.begin(), hits.end(),
                                    [&](const Hit& hit) { return hit.target == target; });
    if (known == hits.end()) {
      hits.push_back({target, score});
    } else if (replaces(score, known->score)) {
      known->score = score;
    }
  };
  std::uint64_t order = 0;
  if (q_chars <= kLetterTableMaxChars) {
    for (const SearchLetterRow& row : search_letter_table()) {
      if (row.roman != q) continue;
      record(row.khmer, {char_count(row.khmer), char_count(row.roman), order, 0, true});
      ++order;
    }
  }

  // The targets of one key as postings_strings reads them (a run with any
  // unreadable target gives none), into one list reused for every key.
  std::vector<std::string_view> targets;
  const auto append_run = [&](ByteView run, bool dedupe) {
    const std::size_t first = targets.size();
    for (std::size_t i = 0; i < posting_count(run); ++i) {
      const auto text = image.string(posting_at(run, i));
      if (!text) {
        targets.resize(first);
        return;
      }
      if (!dedupe ||
          std::find(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(first), *text) ==
              targets.begin() + static_cast<std::ptrdiff_t>(first)) {
        targets.push_back(*text);
      }
    }
  };
  // The index files each normalized key under its first spelling only, so the
  // key's own targets are followed by the others of its normal form (those of
  // "Bermuda" after "bermuda"); otherwise the later spellings could never be
  // offered. The normal form lists every target of its spellings, so a list
  // no longer than the key's own adds nothing.
  const auto read_targets = [&](std::string_view key, std::string_view normal) {
    targets.clear();
    const auto own = image.lookup(kLegacyRomanKeys, kLegacyRomanPostings, key);
    if (own && *own) append_run(**own, false);
    const auto shared = image.lookup(kLegacyNormalizedKeys, kLegacyNormalizedPostings, normal);
    if (shared && *shared && posting_count(**shared) > targets.size()) {
      append_run(**shared, true);
    }
  };
  bool full = false;
  std::string computed_normal;
  for (const ListedKey& listed : key_list.keys) {
    const std::string_view key = listed.key;
    std::string_view normal = listed.normal;
    if (!listed.normal_known) {
      computed_normal = normalize_candidate_key(key);
      normal = computed_normal;
    }
    const bool exact = normal == q;
    const std::uint64_t key_chars = char_count(key);
    read_targets(key, normal);
    for (const std::string_view target : targets) {
      record(target, {char_count(target), key_chars, order, 0, exact});
      ++order;
      if (hits.size() >= limit) {
        full = true;
        break;
      }
    }
    if (full || hits.size() >= limit) break;
  }

  // The ranking reads a frequency only between two exact hits, or two inexact
  // hits of equal target and key lengths; only those hits look theirs up.
  std::size_t exact_hits = 0;
  for (const Hit& hit : hits) exact_hits += hit.score.exact ? 1 : 0;
  for (Hit& hit : hits) {
    const bool compared = hit.score.exact
                              ? exact_hits > 1
                              : std::any_of(hits.begin(), hits.end(), [&](const Hit& other) {
                                  return &other != &hit && !other.score.exact &&
                                         other.score.target_chars == hit.score.target_chars &&
                                         other.score.key_chars == hit.score.key_chars;
                                });
    if (compared) hit.score.frequency = legacy_target_frequency(hit.target);
  }

  // Rank: commit counts first, then the scores. Counts are looked up once per
  // target rather than once per comparison.
  struct Ranked {
    std::uint64_t count;
    const Hit* hit;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(hits.size());
  for (const Hit& hit : hits) {
    std::uint64_t count = 0;
    if (!counts.empty()) {
      const auto it = counts.find(std::string(hit.target));
      if (it != counts.end()) count = it->second;
    }
    ranked.push_back({count, &hit});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    return search_score_is_before(a.hit->score, b.hit->score);
  });

  std::vector<std::string> result;
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, ranked.size()));
  result.reserve(kept + 1);
  for (std::size_t i = 0; i < kept; ++i) result.emplace_back(ranked[i].hit->target);

  if (limit > 0 && std::all_of(raw.begin(), raw.end(), is_word_byte)) {
    std::erase(result, raw);
    if (result.size() >= limit) result.resize(static_cast<std::size_t>(limit - 1));
    result.emplace_back(raw);
  }
  return result;
}

}  // namespace lotrevan
