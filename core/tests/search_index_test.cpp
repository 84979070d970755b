#include "core/src/roman_lookup/search_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/normalization.h"
#include "core/tests/shared_lexicon_fixture.h"

namespace lotrevan {
namespace {

std::vector<std::string> keys_of(const std::vector<SearchIndexHit>& hits) {
  std::vector<std::string> keys;
  for (const auto& hit : hits) keys.push_back(hit.input_key);
  return keys;
}

SearchIndex build_kind(bool symspell, const std::vector<std::string>& keys) {
  return SearchIndex::build(keys, symspell ? SearchIndexKind::SymSpell : SearchIndexKind::NGram);
}

TEST(SearchIndexKind, ChosenByTheVariablesValue) {
  struct Case {
    std::optional<std::string> value;
    bool symspell;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"symspell", true},      {"SYMSPELL", true},   {"SymSpell", true},
      {"", false},           {"symspell ", false},    {" symspell", false}, {"symspell1", false},
      {"symspel", false},    {"\xffsymspell", false}, {"ngram", false},
  };
  for (const Case& c : cases) {
    const SearchIndexKind kind = search_index_kind_for(c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(kind == SearchIndexKind::SymSpell, c.symspell) << (c.value ? *c.value : "(unset)");
    EXPECT_EQ(SearchIndex::build({"kar"}, kind).is_symspell(), c.symspell);
  }
}

TEST(CharNgrams, PaddedWindowsCountedInFirstOccurrenceOrder) {
  using Grams = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(char_ngrams("", 2), (Grams{{"--", 1}}));
  EXPECT_EQ(char_ngrams("", 3), (Grams{{"---", 1}}));
  EXPECT_EQ(char_ngrams("kaa", 2), (Grams{{"-k", 1}, {"ka", 1}, {"aa", 1}, {"a-", 1}}));
  EXPECT_EQ(char_ngrams("aaa", 2), (Grams{{"-a", 1}, {"aa", 2}, {"a-", 1}}));
  EXPECT_EQ(char_ngrams("a", 3), (Grams{{"-a-", 1}}));
  // Windows count characters, not bytes.
  EXPECT_EQ(char_ngrams("\u1780\u17B6", 2),
            (Grams{{"-\u1780", 1}, {"\u1780\u17B6", 1}, {"\u17B6-", 1}}));
}

TEST(SymspellDeletes, SortedDistinctDeletionsOfUpToTwo) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(symspell_deletes("ab", 2), (Texts{"", "a", "ab", "b"}));
  EXPECT_EQ(symspell_deletes("aa", 2), (Texts{"", "a", "aa"}));
  EXPECT_EQ(symspell_deletes("", 2), (Texts{""}));
  EXPECT_EQ(symspell_deletes("abc", 1), (Texts{"ab", "abc", "ac", "bc"}));
  EXPECT_EQ(symspell_deletes("abc", 0), (Texts{"abc"}));
  EXPECT_EQ(symspell_deletes("abc", 7), symspell_deletes("abc", 2));
  EXPECT_EQ(symspell_deletes("\u1780\u17B6", 1), (Texts{"\u1780", "\u1780\u17B6", "\u17B6"}));
}

TEST(LevenshteinSimilarity, OverCharacters) {
  struct Case {
    std::string a, b;
    double similarity;
  };
  const Case cases[] = {
      {"kar", "kor", 1.0 - 1.0 / 3.0},
      {"", "", 1.0},
      {"a", "", 0.0},
      {"", "abc", 0.0},
      {"abc", "abc", 1.0},
      {"\u1780\u17B6", "\u1780", 0.5},
      {"kitten", "sitting", 1.0 - 3.0 / 7.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(levenshtein_similarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(levenshtein_similarity(c.b, c.a), c.similarity) << c.b << " / " << c.a;
  }
}

// The row-by-row table over characters, as plainly as it can be written.
double table_similarity(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::vector<std::uint64_t> prev(a.size() + 1), cur(a.size() + 1);
  for (std::size_t i = 0; i <= a.size(); ++i) prev[i] = i;
  for (std::size_t j = 1; j <= b.size(); ++j) {
    cur[0] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      cur[i] =
          std::min({prev[i] + 1, cur[i - 1] + 1, prev[i - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return 1.0 -
         static_cast<double>(prev[a.size()]) / static_cast<double>(std::max(a.size(), b.size()));
}

TEST(LevenshteinSimilarity, AgreesWithTheRowByRowTable) {
  // Random texts over few letters (many matches) around the 64-character word.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto text = [&](std::size_t length, std::string_view letters) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(letters[next() % letters.size()]);
    return out;
  };
  const std::size_t lengths[] = {0, 1, 2, 3, 7, 20, 63, 64, 65, 100};
  for (const std::size_t la : lengths) {
    for (const std::size_t lb : lengths) {
      for (int round = 0; round < 20; ++round) {
        const std::string a = text(la, round % 2 ? "ab" : "kaoh -");
        const std::string b = text(lb, round % 2 ? "ab" : "kaoh -");
        const std::u32string ua(a.begin(), a.end());
        const std::u32string ub(b.begin(), b.end());
        EXPECT_EQ(levenshtein_similarity(a, b), table_similarity(ua, ub)) << a << " / " << b;
      }
    }
  }
}

class BothKinds : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(SearchIndex, BothKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SymSpell" : "NGram"; });

TEST_P(BothKinds, IndexOverNoKeysFindsNothing) {
  const SearchIndex index = build_kind(GetParam(), {});
  for (const char* query : {"", "a", "kar", "-", "\u1780", "aaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_TRUE(index.search(query).empty()) << query;
  }
}

TEST_P(BothKinds, ExactKeyFirstWithTheFirstInputKeyOfItsNormalForm) {
  const SearchIndex index = build_kind(GetParam(), {"Kar", "kor", "kar", "kaar", "x"});
  const auto hits = index.search("KAR");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], (SearchIndexHit{1.0, "Kar"}));
  for (const auto& hit : hits) {
    EXPECT_NE(hit.input_key, "kar");  // indexed once, under the first spelling
    EXPECT_GE(hit.score, 0.33);
    EXPECT_LE(hit.score, 1.0);
  }
}

TEST_P(BothKinds, KeyViewsAreTheHitsWithTheirNormalFormsAndNoKeyTwice) {
  // The fuzzy search takes each hit's normal form from the index instead of
  // normalizing the key again, and lists the hits' keys without a membership
  // test: the form must be that of the hit's own input key, the keys distinct.
  const SearchIndex index =
      build_kind(GetParam(), {"Kar", "kor", "kar", "K-ar!", "kaar", "ka\u1780r", "Ka R", "x"});
  for (const char* query : {"kar", "KAR", "kaa", "ka\u1780", "k a", "x", "zzzz"}) {
    const auto hits = index.search(query);
    const auto views = index.search_keys(query);
    ASSERT_EQ(views.size(), hits.size()) << query;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(views[i].score, hits[i].score) << query;
      EXPECT_EQ(views[i].input_key, hits[i].input_key) << query;
      EXPECT_EQ(views[i].normalized, normalize_roman(hits[i].input_key)) << query;
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(views[j].input_key, views[i].input_key);
    }
  }
}

TEST_P(BothKinds, QueryFarFromEveryKeyFindsNothing) {
  const SearchIndex index = build_kind(GetParam(), {"kar", "khmer"});
  EXPECT_TRUE(index.search("zzzzzzzz").empty());
  EXPECT_TRUE(index.search("!!!").empty());
}

TEST(SearchIndexEmptyForms, EmptyNormalFormIsAnOrdinaryKeyOnlyForNGram) {
  // The 3-gram of the empty text is "---", so the n-gram index meets the empty
  // key; the deletion index answers an empty query with nothing.
  EXPECT_EQ(build_kind(false, {"kar", "."}).search("!!!"),
            (std::vector<SearchIndexHit>{{1.0, "."}}));
  EXPECT_TRUE(build_kind(true, {"kar", "."}).search("!!!").empty());
}

TEST_P(BothKinds, NeverMoreThanTwentyHits) {
  std::vector<std::string> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back(std::string("ka") + c);
  const SearchIndex index = build_kind(GetParam(), keys);
  const auto hits = index.search("ka");
  EXPECT_EQ(hits.size(), 20u);
}

TEST_P(BothKinds, ArbitraryAndVeryLongQueriesAreSafe) {
  const SearchIndex index = build_kind(GetParam(), {"kar", "khmer", "sabay", "a", ""});
  const std::string long_ascii(20000, 'a');
  std::string long_khmer;
  for (int i = 0; i < 5000; ++i) long_khmer += "\u1780\u17B6";
  const std::string queries[] = {long_ascii,           long_khmer,   "\xff\xfe\x80",
                                 std::string(1, '\0'), "ka\xe1\x9e", "\U0001F600kar"};
  for (const std::string& q : queries) {
    const auto hits = index.search(q);
    EXPECT_LE(hits.size(), 20u);
  }
  // A long query close to a long key is still found.
  const SearchIndex long_keys = build_kind(GetParam(), {std::string(40, 'b') + "a"});
  EXPECT_EQ(keys_of(long_keys.search(std::string(40, 'b'))),
            std::vector<std::string>{std::string(40, 'b') + "a"});
}

TEST(NGramSearch, EqualScoresKeepMeetingOrderWhileSymSpellSortsByKey) {
  // Both keys share one 3-gram with the query and are one edit further away.
  EXPECT_EQ(keys_of(build_kind(false, {"kac", "kab"}).search("ka")),
            (std::vector<std::string>{"kac", "kab"}));
  EXPECT_EQ(keys_of(build_kind(true, {"kac", "kab"}).search("ka")),
            (std::vector<std::string>{"kab", "kac"}));
}

TEST(NGramSearch, TwoGramPassOnlyWhenTheThreeGramPassKeepsNothing) {
  // "xbcx" shares no 3-gram with "abc", one 2-gram ("bc").
  const auto bigram_only = build_kind(false, {"abc"}).search("xbcx");
  ASSERT_EQ(bigram_only.size(), 1u);
  EXPECT_EQ(bigram_only[0].input_key, "abc");
  EXPECT_DOUBLE_EQ(bigram_only[0].score, 0.5);

  // "ab" meets "abqqqqqq" through "-ab", but too far (0.25): the 2-gram pass
  // answers, with "zabz", which shares only the 2-gram "ab".
  EXPECT_EQ(keys_of(build_kind(false, {"abqqqqqq", "zabz"}).search("ab")),
            std::vector<std::string>{"zabz"});

  // When the 3-gram pass keeps a hit the 2-gram pass does not run: "zabz" is not added.
  EXPECT_EQ(keys_of(build_kind(false, {"abqqqqqq", "zabz", "abq"}).search("ab")),
            std::vector<std::string>{"abq"});
}

TEST(NGramSearch, OnlyTheFiftyBestCosineHitsAreRescored) {
  // "abxd" is the closest key by edit distance (0.75) but shares one 3-gram
  // with "abcd" (cosine 0.25); each "abcdXY" shares three (cosine 0.61) and
  // scores 0.67.
  std::vector<std::string> keys;
  for (char x = 'e'; x <= 'z' && keys.size() < 50; ++x) {
    for (char y = 'e'; y <= 'z' && keys.size() < 50; ++y)
      keys.push_back(std::string("abcd") + x + y);
  }
  std::vector<std::string> with_49(keys.begin(), keys.begin() + 49);
  with_49.push_back("abxd");
  keys.push_back("abxd");

  const auto within = build_kind(false, with_49).search("abcd");
  ASSERT_FALSE(within.empty());
  EXPECT_EQ(within[0].input_key, "abxd");
  EXPECT_DOUBLE_EQ(within[0].score, 0.75);

  const auto beyond = build_kind(false, keys).search("abcd");
  EXPECT_EQ(beyond.size(), 20u);
  for (const auto& hit : beyond) EXPECT_NE(hit.input_key, "abxd");
}

// The n-gram index as plainly as it can be written: text-keyed postings of
// (document, count) pairs, a map of dot products, stable sorts of every hit.
// The index's dense layout and its pruned choice of the best hits must give
// exactly these results.
class DirectNGram {
 public:
  // Scores below 0.33 are dropped, so where the difference in length alone
  // puts a score below that, it stands in for the edit distance.
  static double similarity(std::string_view a, std::string_view b) {
    const double la = static_cast<double>(char_count(a));
    const double lb = static_cast<double>(char_count(b));
    if (std::max(la, lb) > 0 && 1.0 - std::abs(la - lb) / std::max(la, lb) < 0.33) return 0.0;
    return levenshtein_similarity(a, b);
  }

  explicit DirectNGram(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      const std::string normalized = normalize_roman(key);
      if (input_keys_.contains(normalized)) continue;
      for (std::uint64_t n = 2; n <= 3; ++n) {
        auto& docs = docs_[n];
        const std::uint64_t d = docs.size();
        double sum = 0.0;
        for (const auto& [gram, count] : char_ngrams(normalized, n)) {
          sum += static_cast<double>(count * count);
          postings_[gram].emplace_back(d, count);
        }
        docs.push_back({std::sqrt(sum), normalized});
      }
      input_keys_.emplace(normalized, key);
    }
  }

  std::vector<SearchIndexHit> search(std::string_view query) const {
    const std::string q = normalize_roman(query);
    for (std::uint64_t n = 3; n >= 2; --n) {
      const auto docs = docs_.find(n);
      if (docs == docs_.end()) continue;
      std::unordered_map<std::uint64_t, std::uint64_t> dots;
      std::vector<std::uint64_t> met;
      double query_sum = 0.0;
      for (const auto& [gram, query_count] : char_ngrams(q, n)) {
        query_sum += static_cast<double>(query_count * query_count);
        const auto list = postings_.find(gram);
        if (list == postings_.end()) continue;
        for (const auto& [d, count] : list->second) {
          if (dots.emplace(d, 0).second) met.push_back(d);
          dots[d] += query_count * count;
        }
      }
      if (met.empty()) continue;
      std::vector<std::pair<double, std::uint64_t>> hits;
      for (const std::uint64_t d : met) {
        hits.emplace_back(
            static_cast<double>(dots[d]) / (docs->second[d].first * std::sqrt(query_sum)), d);
      }
      const auto by_score = [](const auto& a, const auto& b) { return a.first > b.first; };
      std::stable_sort(hits.begin(), hits.end(), by_score);
      if (hits.size() > 50) hits.resize(50);
      for (auto& hit : hits) hit.first = similarity(docs->second[hit.second].second, q);
      std::stable_sort(hits.begin(), hits.end(), by_score);
      std::vector<SearchIndexHit> result;
      for (const auto& [score, d] : hits) {
        if (result.size() == 20) break;
        if (score >= 0.33) result.push_back({score, input_keys_.at(docs->second[d].second)});
      }
      if (!result.empty()) return result;
    }
    return {};
  }

 private:
  std::unordered_map<std::string, std::string> input_keys_;
  std::unordered_map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> postings_;
  std::map<std::uint64_t, std::vector<std::pair<double, std::string>>> docs_;
};

// Queries near the given keys: some keys, their prefixes, a letter dropped, a letter doubled.
std::vector<std::string> queries_near(const std::vector<std::string>& keys, std::size_t stride) {
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < keys.size(); i += stride) {
    const std::string& key = keys[i];
    queries.push_back(key);
    for (std::size_t n = 1; n < key.size() && n <= 12; ++n) queries.push_back(key.substr(0, n));
    if (key.size() > 2) {
      queries.push_back(key.substr(0, 1) + key.substr(2));
      queries.push_back(key.substr(0, 2) + key.substr(1));
    }
  }
  return queries;
}

TEST(NGramSearch, AgreesWithTheDirectFormOverTheBuiltInLexicon) {
  auto entries = parse_builtin_compiled_lexicon();
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *entries) keys.emplace_back(entry.key);
  const SearchIndex index = build_kind(false, keys);
  const DirectNGram direct(keys);
  std::vector<std::string> queries = queries_near(keys, keys.size() / 60 + 1);
  for (const char* odd : {"", ".", "a", "kh", "Sabay", "khnhom tov", "\u1780\u17B6", "-",
                          "aaaaaaaa", "zzzzqqqq", "chhchhchhchhchhchhchh"}) {
    queries.emplace_back(odd);
  }
  // Keys typed one after another meet many documents of similar cosine: the
  // best fifty are then picked out of many more candidates.
  for (std::size_t i = 0; i + 3 < keys.size(); i += keys.size() / 40 + 1) {
    queries.push_back(keys[i] + keys[i + 1]);
    queries.push_back(keys[i] + keys[i + 1] + keys[i + 2] + keys[i + 3]);
  }
  for (const std::string& query : queries) {
    EXPECT_EQ(index.search(query), direct.search(query)) << query;
  }
}

TEST(NGramSearch, AgreesWithTheDirectFormOnTiesAndLongTexts) {
  // Every key of two and three of four letters, and the letters: many
  // documents share a cosine, so the order of equal scores decides.
  std::vector<std::string> keys = {"Ka", "ka", ".", "", "k", "a", "o", "r"};
  const std::string letters = "kaor";
  for (char x : letters) {
    for (char y : letters) {
      keys.push_back({x, y});
      for (char z : letters) keys.push_back({x, y, z});
    }
  }
  std::vector<std::string> queries = queries_near(keys, 1);
  // Long keys and queries push the bound of the dot products past 8, 16 and
  // 32 bits. Past 32 bits only keys far longer than the query share its
  // grams, so every score there is cut by length alone.
  keys.push_back(std::string(280, 'a'));
  keys.push_back(std::string(200000, 'b'));
  for (std::size_t length : {10, 300}) {
    queries.push_back(std::string(length, 'a'));
    queries.push_back(std::string(length, 'k') + "a");
  }
  queries.push_back(std::string(21477, 'b'));
  const SearchIndex index = build_kind(false, keys);
  const DirectNGram direct(keys);
  for (const std::string& query : queries) {
    EXPECT_EQ(index.search(query), direct.search(query)) << query.substr(0, 40);
  }
}

TEST(NGramSearch, AgreesWithTheDirectFormWhereTiesMeetTheBar) {
  // Every key of three of seven letters, alone and after "ka": a query that
  // starts with "ka" meets hundreds of documents, far more than one batch of
  // the best-fifty picker, and most of them share their cosine with many
  // others, so the bar and the norm test's boundary fall among equal scores,
  // decided by meeting order alone.
  std::vector<std::string> keys;
  const std::string letters = "kaorstn";
  for (char x : letters) {
    for (char y : letters) {
      for (char z : letters) {
        keys.push_back({x, y, z});
        keys.push_back(std::string("ka") + x + y + z);
      }
    }
  }
  std::vector<std::string> queries = queries_near(keys, 5);
  for (const char* odd : {"ka", "kak", "kakaka", "ostnak", "nnnn", "tas tas"})
    queries.emplace_back(odd);
  const SearchIndex index = build_kind(false, keys);
  const DirectNGram direct(keys);
  for (const std::string& query : queries) {
    EXPECT_EQ(index.search(query), direct.search(query)) << query;
  }
}

TEST(NGramSearch, AgreesWithTheDirectFormOnNonAsciiGramsAndRareBytes) {
  // Grams with a non-ASCII character are found by their text, the others by
  // their code; a query byte no key holds makes a gram no key has.
  const std::vector<std::string> keys = {"\u1780\u17B6",
                                         "ka\u1780",
                                         "\u1780ka",
                                         "\u00E9t\u00E9",
                                         "ete",
                                         "\u1780\u1780\u1780\u1780",
                                         "k\u1780k\u1780",
                                         "kaka",
                                         "9_,z",
                                         "Z z",
                                         "\u0628\u0627",
                                         "\u00C9T\u00C9"};
  std::vector<std::string> queries = queries_near(keys, 1);
  for (const char* odd : {"\u1780", "k\u1780", "\u1780\u1780", "q", "kq", "kaq", "\u00E9", "xyzw",
                          "e\u0301te", "\u1780\u17B6\u1780\u17B6"}) {
    queries.emplace_back(odd);
  }
  const SearchIndex index = build_kind(false, keys);
  const DirectNGram direct(keys);
  for (const std::string& query : queries) {
    EXPECT_EQ(index.search(query), direct.search(query)) << query;
  }
}

// The deletion index as plainly as it can be written, over texts instead of
// hashed deletion lists: a key is a candidate exactly when it and the query
// leave one common text once up to two characters are removed from each, that
// is, when their longest common subsequence is at most two characters shorter
// than the longer of them. Nothing here cuts long queries short.
class DirectSymSpell {
 public:
  explicit DirectSymSpell(const std::vector<std::string>& keys) {
    std::unordered_map<std::string, bool> seen;
    for (const std::string& key : keys) {
      std::string normalized = normalize_roman(key);
      if (!seen.emplace(normalized, true).second) continue;
      keys_.push_back({to_u32(normalized), std::move(normalized), key});
    }
  }

  std::vector<SearchIndexHit> search(std::string_view query) const {
    const std::string q = normalize_roman(query);
    if (q.empty()) return {};
    const std::u32string qc = to_u32(q);
    struct Hit {
      double score;
      const Key* key;
    };
    std::vector<Hit> hits;
    for (const Key& key : keys_) {
      if (!share_a_deletion(key.chars, qc)) continue;
      const double score = levenshtein_similarity(key.normalized, q);
      if (score >= 0.33) hits.push_back({score, &key});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.key->normalized != b.key->normalized) return a.key->normalized < b.key->normalized;
      return a.key->input < b.key->input;
    });
    std::vector<SearchIndexHit> result;
    for (const Hit& hit : hits) {
      if (result.size() == 20) break;
      result.push_back({hit.score, hit.key->input});
    }
    return result;
  }

 private:
  struct Key {
    std::u32string chars;
    std::string normalized;
    std::string input;
  };

  static bool share_a_deletion(const std::u32string& a, const std::u32string& b) {
    const std::size_t longer = std::max(a.size(), b.size());
    if (longer - std::min(a.size(), b.size()) > 2) return false;
    std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        next[j + 1] = a[i] == b[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
      }
      std::swap(row, next);
    }
    return row[b.size()] + 2 >= longer;
  }

  std::vector<Key> keys_;
};

TEST(SymSpellSearch, AgreesWithTheDirectFormOverTheBuiltInLexicon) {
  auto entries = parse_builtin_compiled_lexicon();
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *entries) keys.emplace_back(entry.key);
  const SearchIndex index = build_kind(true, keys);
  ASSERT_TRUE(index.is_symspell());
  const DirectSymSpell direct(keys);

  std::vector<std::string> queries;
  // Keys, and keys with one letter left out.
  for (std::size_t i = 0; i < keys.size(); i += keys.size() / 50 + 1) {
    queries.push_back(keys[i]);
    if (keys[i].size() > 1)
      queries.push_back(keys[i].substr(0, keys[i].size() / 2) +
                        keys[i].substr(keys[i].size() / 2 + 1));
  }
  // Around the longest key, where long queries stop being searched at all.
  const std::string longest =
      *std::max_element(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return char_count(normalize_roman(a)) < char_count(normalize_roman(b));
      });
  const std::string normal_longest = normalize_roman(longest);
  queries.push_back(normal_longest.substr(0, normal_longest.size() - 1));
  for (const char* extra : {"a", "ab", "abc", "abcd"}) {
    queries.push_back(normal_longest + extra);
    queries.push_back(extra + normal_longest);
  }
  // One letter (and one digit, and letters the lexicon spells with).
  for (char c = 'a'; c <= 'z'; ++c) queries.emplace_back(1, c);
  queries.push_back("7");
  queries.push_back("K");

  for (const std::string& query : queries) {
    EXPECT_EQ(index.search(query), direct.search(query)) << query;
  }
}

TEST(SymSpellSearch, OneCharacterFindsShortKeysHoldingIt) {
  const auto hits = build_kind(true, {"kaaa", "kaa", "b", "ka", "k"}).search("k");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (SearchIndexHit{1.0, "k"}));
  EXPECT_EQ(hits[1], (SearchIndexHit{0.5, "ka"}));
  EXPECT_EQ(hits[2].input_key, "kaa");
  EXPECT_DOUBLE_EQ(hits[2].score, 1.0 - 2.0 / 3.0);
}

TEST(SymSpellSearch, AKeyThatOnlySharesAHashIsNoCandidate) {
  // Two close texts whose deletion lists share no text but whose own texts
  // share the filing hash: the query must not meet the key through it.
  std::unordered_map<std::uint32_t, std::string> seen;
  std::optional<std::pair<std::string, std::string>> twins;
  std::string text = "abcaaaa";
  for (int i = 0; i < 26 * 26 * 26 * 26 && !twins; ++i) {
    int v = i;
    for (int k = 6; k >= 3; --k, v /= 26) text[k] = static_cast<char>('a' + v % 26);
    const auto [it, inserted] = seen.try_emplace(symspell_text_hash(text), text);
    if (inserted) continue;
    const auto a = symspell_deletes(it->second, 2);
    const auto b = symspell_deletes(text, 2);
    std::vector<std::string> shared;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    if (shared.empty()) twins.emplace(it->second, text);
  }
  ASSERT_TRUE(twins.has_value());
  ASSERT_GE(levenshtein_similarity(twins->first, twins->second), 0.33);
  EXPECT_TRUE(build_kind(true, {twins->first}).search(twins->second).empty())
      << twins->first << " / " << twins->second;
}

TEST(SymSpellSearch, EqualScoresByNormalFormThenInputKey) {
  // "kb" and "Ka" tie at 0.5; the normal form "ka" sorts before "kb".
  EXPECT_EQ(keys_of(build_kind(true, {"kb", "Ka"}).search("k")),
            (std::vector<std::string>{"Ka", "kb"}));
}

}  // namespace
}  // namespace lotrevan
