#include "core/src/roman_lookup/fuzzy_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/src/debug_form.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/normalization.h"
#include "core/tests/shared_lexicon_fixture.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_fixture::Form;
using testing_fixture::make_lexicon;
using Texts = std::vector<std::string>;

const std::string kKa = "\u1780";               // ក, also the letter-table answer for "k"
const std::string kKar = "\u1780\u17B6\u179A";  // ការ
const std::string kKaa = "\u1780\u17B6";        // កា
const std::string kKhmer = "\u1781\u17D2\u1798\u17C2\u179A";

// A Khmer text of `n` letters, distinct for distinct `seed`s.
std::string khmer_word(int seed, int n = 2) {
  std::string text;
  append_utf8(text, static_cast<char32_t>(0x1780 + seed % 30));
  for (int i = 1; i < n; ++i)
    append_utf8(text, static_cast<char32_t>(0x1780 + (seed / 30 + i) % 30));
  return text;
}

ImageInput sample_input() {
  ImageInput input;
  input.records = {
      {".", "\u17D4", 5},    {"ka", kKaa, 40},   {"ka", kKa, 300},
      {"kar", kKar, 120},    {"Kar", kKar, 120}, {"kor", "\u1782\u179A", 60},
      {"khmer", kKhmer, 90}, {"ok", "ok", 50},   {"ok", "\u17A2\u17BC\u1780", 20},
  };
  // Twenty-five "baX" keys for the limit cases, targets of falling frequency.
  for (int i = 0; i < 25; ++i) {
    input.records.push_back({std::string("ba") + static_cast<char>('a' + i), khmer_word(i + 31, 3),
                             static_cast<std::uint32_t>(1000 - i)});
  }
  return input;
}

class FuzzySearch : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override { fixture = make_lexicon(sample_input(), GetParam()); }
  Texts search(std::string_view query, std::uint64_t limit = 20,
               const UserHistory& history = {}) const {
    return fixture->lexicon->fuzzy_search(query, history, limit);
  }
  std::unique_ptr<testing_fixture::FixtureLexicon> fixture;
};
INSTANTIATE_TEST_SUITE_P(BothForms, FuzzySearch, ::testing::Values(Form::FirstPhase, Form::Full),
                         [](const auto& info) {
                           return info.param == Form::Full ? "Full" : "FirstPhase";
                         });

TEST_P(FuzzySearch, FixedAnswersWhateverTheLimit) {
  const Texts punctuation = {"\u17D4", "\u17D5", ".", "?", "!", "\u2026"};
  struct Case {
    std::string query;
    Texts expected;
  };
  const Case cases[] = {
      {".", punctuation}, {". ", punctuation}, {"123", {"\u17E1\u17E2\u17E3"}},
      {"0 ", {"\u17E0"}}, {"@", {"\u17D7"}},   {"@ ", {"\u17D7"}},
      {"~", {")"}},       {"!", {"!"}},        {"\"", {"\u17D7"}},
      {"(", {"\u17CE"}},
  };
  for (const Case& c : cases) {
    for (std::uint64_t limit : {0, 1, 20}) {
      EXPECT_EQ(search(c.query, limit), c.expected) << c.query << " limit " << limit;
    }
  }
}

TEST_P(FuzzySearch, QueriesWithNothingToSearchAreEmpty) {
  for (const char* query : {"", " ", "?", "..", "  ", "-"}) {
    EXPECT_THAT(search(query), IsEmpty()) << query;
  }
}

TEST_P(FuzzySearch, DigitsThenALetterTakeTheGeneralPath) {
  const Texts result = search("12a");
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(result.back(), "12a");
  EXPECT_THAT(result, ::testing::Not(::testing::Contains("\u17E1\u17E2a")));
}

TEST_P(FuzzySearch, LetterTableAnswersFirstForShortQueries) {
  // "K" normalizes to "k": row 1 is an exact hit, the keys completed from "k"
  // are not exact; the raw query comes last.
  const Texts k = search("K");
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k.front(), kKa);
  EXPECT_EQ(k.back(), "K");
  EXPECT_EQ(std::count(k.begin(), k.end(), kKa), 1);

  // Rows 14 and 19 for "n", exact with equal scores: table order.
  // (The full index also meets "ban" and "bag", inexact, ranked after.)
  const Texts n = search("n");
  ASSERT_GE(n.size(), 3u);
  EXPECT_THAT(Texts(n.begin(), n.begin() + 2), ElementsAre("\u178E", "\u1793"));
  EXPECT_EQ(n.back(), "n");
  const Texts ngg = search("ngg");
  ASSERT_GE(ngg.size(), 2u);
  EXPECT_EQ(ngg.front(), "\u1784\u17C9");
  EXPECT_EQ(ngg.back(), "ngg");
}

TEST_P(FuzzySearch, ExactKeyTargetsByFrequencyThenInexactOnes) {
  const Texts ka = search("ka");
  ASSERT_GE(ka.size(), 3u);
  EXPECT_EQ(ka[0], kKa);   // exact, frequency 300
  EXPECT_EQ(ka[1], kKaa);  // exact, frequency 40
  EXPECT_EQ(ka.back(), "ka");
  // ការ is met through "kar", which is not exact.
  EXPECT_THAT(ka, ::testing::Contains(kKar));
}

TEST_P(FuzzySearch, RawQueryTailAndLimits) {
  // Twenty or more targets: the 19 best, then the query.
  const Texts ba = search("ba", 20);
  ASSERT_EQ(ba.size(), 20u);
  EXPECT_EQ(ba.back(), "ba");
  // Fewer than the limit: all of them, then the query.
  const Texts few = search("kar", 50);
  EXPECT_EQ(few.back(), "kar");
  EXPECT_EQ(few.front(), kKar);
  // A target equal to the query is listed once, at the end.
  const Texts ok = search("ok");
  EXPECT_EQ(ok.back(), "ok");
  EXPECT_EQ(std::count(ok.begin(), ok.end(), "ok"), 1);
  // Limit 1 leaves room only for the query; limit 0 leaves nothing.
  EXPECT_THAT(search("kar", 1), ElementsAre("kar"));
  EXPECT_THAT(search("kar", 0), IsEmpty());
  // An ASCII query with no hit gives itself.
  EXPECT_THAT(search("zzqqxx"), ElementsAre("zzqqxx"));
  EXPECT_THAT(search("zz_9"), ElementsAre("zz_9"));
}

TEST_P(FuzzySearch, QueriesThatAreNotPlainWordsNeverGetThemselvesAppended) {
  for (const char* query : {"ka r", "ka-r", "ka\u00E9", "kar\u1780", "kar  "}) {
    for (const std::string& text : search(query)) EXPECT_NE(text, query) << query;
  }
  EXPECT_THAT(search("kar\u00E9", 1), ::testing::SizeIs(::testing::Le(1u)));
}

TEST_P(FuzzySearch, CommitCountsOutrankEverything) {
  // Under "ka", ការ is met only through the inexact key "kar" and ranks after
  // the two exact targets; once committed it comes first.
  const Texts plain = search("ka");
  ASSERT_GE(plain.size(), 4u);
  EXPECT_THAT(plain, ElementsAre(kKa, kKaa, kKar, "ka"));
  EXPECT_THAT(search("ka", 20, {{kKar, 1}}), ElementsAre(kKar, kKa, kKaa, "ka"));
  // Counts 2 and 1 rank in that order, even when the second is exact and the first is not.
  EXPECT_THAT(search("ka", 20, {{kKar, 2}, {kKaa, 1}, {"unrelated", 9}}),
              ElementsAre(kKar, kKaa, kKa, "ka"));
  // The raw query stays last whatever its count.
  EXPECT_EQ(search("ka", 20, {{"ka", 5}}).back(), "ka");
}

TEST_P(FuzzySearch, ArbitraryQueriesAreSafe) {
  std::string long_khmer;
  for (int i = 0; i < 3000; ++i) long_khmer += "\u1780\u17B6";
  const std::string queries[] = {std::string(50000, 'a'), long_khmer,       "\xff\xfe",
                                 std::string(3, '\0'),    "k\xe1\x9e",      "\U0001F600",
                                 std::string(1000, ' '),  "ka ka ka ka ka", "."};
  for (const std::string& q : queries) {
    for (std::uint64_t limit : {0, 1, 15}) {
      const Texts result = search(q, limit);
      if (q != ".") {
        EXPECT_LE(result.size(), limit) << q.substr(0, 20);
      }
    }
  }
}

TEST(FuzzySearchIndexKinds, FirstPhaseCompletesPrefixesWhereTheFullIndexSearches) {
  // "khmr" shares no prefix list with anything but "khmer": only the index finds
  // it from a misspelling past the third character.
  for (bool symspell : {false, true}) {
    const auto full = make_lexicon(sample_input(), Form::Full, symspell);
    EXPECT_EQ(full->lexicon->search_index.is_symspell(), symspell);
    if (symspell) {
      // Two deletions reach "kar" and "kor" too (shared "kr", similarity 0.5);
      // inexact hits rank shorter targets first.
      EXPECT_THAT(full->lexicon->fuzzy_search("khmr", {}, 10),
                  ElementsAre("\u1782\u179A", kKar, kKhmer, "khmr"));
    } else {
      EXPECT_THAT(full->lexicon->fuzzy_search("khmr", {}, 10), ElementsAre(kKhmer, "khmr"));
    }
    // Prefix completion matches the normal form's prefix only.
    const auto first = make_lexicon(sample_input(), Form::FirstPhase);
    EXPECT_THAT(first->lexicon->fuzzy_search("khmr", {}, 10), ElementsAre("khmr"));
    EXPECT_THAT(first->lexicon->fuzzy_search("khm", {}, 10), ElementsAre(kKhmer, "khm"));
  }
}

TEST(FuzzySearchSpellings, EveryTargetOfANormalFormIsOffered) {
  // Three spellings of one normal form: the index files only the first, and
  // prefix completion lists all three; either way every target is offered.
  ImageInput input;
  input.records = {{"bermuda", kKar, 10}, {"Bermuda", kKhmer, 30}, {"ber-muda", kKaa, 20}};
  for (const Form form : {Form::FirstPhase, Form::Full}) {
    for (const bool symspell : {false, true}) {
      SCOPED_TRACE(std::string(form == Form::Full ? "full" : "first phase") +
                   (symspell ? " symspell" : ""));
      const auto fixture = make_lexicon(input, form, symspell);
      // Exact: by frequency.
      EXPECT_THAT(fixture->lexicon->fuzzy_search("bermuda", {}, 10),
                  ElementsAre(kKhmer, kKaa, kKar, "bermuda"));
      if (form == Form::Full) {
        // Inexact, through the index: shorter targets first.
        EXPECT_THAT(fixture->lexicon->fuzzy_search("bermud", {}, 10),
                    ElementsAre(kKaa, kKar, kKhmer, "bermud"));
      }
    }
  }
}

TEST(FuzzySearchDamage, UnreadableImageFindsOnlyFixedAnswers) {
  const auto fixture = make_lexicon(sample_input(), Form::Full);
  const std::size_t data = fixture->section_offset(kStringData);
  const std::size_t length = fixture->lexicon->image.view(kStringData).size();
  std::fill_n(fixture->bytes.begin() + static_cast<std::ptrdiff_t>(data), length, std::byte{0xFF});
  EXPECT_THAT(fixture->lexicon->fuzzy_search("kar", {}, 10), ElementsAre("kar"));
  EXPECT_THAT(fixture->lexicon->fuzzy_search("k", {}, 10), ElementsAre(kKa, "k"));
  EXPECT_THAT(fixture->lexicon->fuzzy_search("\u00E9", {}, 10), IsEmpty());
}

// The general path of the search as plainly as it can be written, over the
// hit list, score map and ranking of the public primitives.
Texts direct_search(const LegacyData& lexicon, std::string_view query, const UserHistory& counts,
                    std::uint64_t limit) {
  std::string_view raw = query;
  if (raw.ends_with(' ')) raw.remove_suffix(1);
  const std::string q = normalize_roman(raw);
  if (q.empty()) return {};
  Texts keys;
  const auto add_key = [&keys](std::string_view key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  };
  for (const auto& hit : lexicon.search_index.search(raw)) add_key(hit.input_key);
  if (char_count(q) < 2 || keys.empty()) {
    std::vector<std::string_view> candidates;
    auto listed = lexicon.image.postings_strings(kLegacyPrefixKeys, kLegacyPrefixPostings,
                                                 char_slice(q, 0, 3));
    if (listed && *listed) {
      candidates = **listed;
    } else {
      const ByteView records = lexicon.image.view(kLegacyRomanKeys);
      for (std::size_t offset = 0; offset < records.size(); offset += kKeyRecordBytes) {
        candidates.push_back(*lexicon.image.string(*read_u32_le(records, offset)));
      }
    }
    for (const std::string_view candidate : candidates) {
      if (keys.size() >= 20) break;
      if (normalize_candidate_key(candidate).starts_with(q)) add_key(candidate);
    }
  }
  SearchHitList hits;
  SearchScoreMap scores;
  std::uint64_t order = 0;
  if (char_count(q) <= 3) {
    for (const SearchLetterRow& row : search_letter_table()) {
      if (row.roman != q) continue;
      best_hit_update(hits, scores, row.khmer,
                      {char_count(row.khmer), char_count(row.roman), order++,
                       lexicon.legacy_target_frequency(row.khmer), true});
    }
  }
  for (const std::string& key : keys) {
    const bool exact = normalize_candidate_key(key) == q;
    // The key's own targets, then those of the other spellings of its normal form.
    std::vector<std::string_view> targets;
    for (const auto& [keys_section, postings_section, text] :
         {std::tuple{kLegacyRomanKeys, kLegacyRomanPostings, key},
          std::tuple{kLegacyNormalizedKeys, kLegacyNormalizedPostings,
                     normalize_candidate_key(key)}}) {
      auto run = lexicon.image.postings_strings(keys_section, postings_section, text);
      if (!run || !*run) continue;
      for (const std::string_view target : **run) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
          targets.push_back(target);
        }
      }
    }
    bool full = false;
    {
      for (const std::string_view target : targets) {
        best_hit_update(hits, scores, target,
                        {char_count(target), char_count(key), order++,
                         lexicon.legacy_target_frequency(target), exact});
        if (hits.size() >= limit) {
          full = true;
          break;
        }
      }
    }
    if (full || hits.size() >= limit) break;
  }
  std::stable_sort(hits.begin(), hits.end(), [&](const std::string& a, const std::string& b) {
    return search_hit_is_less(counts, scores, a, b);
  });
  if (hits.size() > limit) hits.resize(limit);
  const bool word = std::all_of(raw.begin(), raw.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
  if (limit > 0 && word) {
    std::erase(hits, raw);
    if (hits.size() >= limit) hits.resize(limit - 1);
    hits.emplace_back(raw);
  }
  return hits;
}

TEST(FuzzySearchBuiltIn, AgreesWithTheDirectForm) {
  auto entries = parse_builtin_compiled_lexicon();
  auto image = DictionaryImage::open();
  ASSERT_TRUE(entries.has_value());
  ASSERT_TRUE(image.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *entries) keys.emplace_back(entry.key);
  const auto full_with = [&](SearchIndexKind kind) {
    return std::make_shared<LegacyData>(
        LegacyData{{}, NextWordStats{}, SearchIndex::build(keys, kind), *image});
  };
  const auto full = full_with(SearchIndexKind::NGram);
  const auto full_symspell = full_with(SearchIndexKind::SymSpell);
  ASSERT_TRUE(full_symspell->search_index.is_symspell());
  const auto first_phase = build_first_phase_legacy_data({}, *image);
  Texts queries = {"k",  "K", "n",  "a",     "kh ",        "ch",
                   "ng", "o", "sr", "Sabay", "khnhom tov", "\u1780"};
  for (std::size_t i = 0; i < keys.size(); i += keys.size() / 40 + 1) {
    for (std::size_t n = 1; n <= keys[i].size() && n <= 10; n += 2) {
      queries.push_back(keys[i].substr(0, n));
    }
  }
  // The fixed answers are left out: the direct form has only the general path.
  std::erase_if(queries, [](std::string_view query) {
    if (query.ends_with(' ')) query.remove_suffix(1);
    return query == "." || (query.size() == 1 && search_symbol_result(query[0])) ||
           (!query.empty() && query.find_first_not_of("0123456789") == std::string_view::npos);
  });
  for (const LegacyData* lexicon :
       {static_cast<const LegacyData*>(full.get()),
        static_cast<const LegacyData*>(full_symspell.get()), first_phase.get()}) {
    for (const std::string& query : queries) {
      UserHistory counts;
      for (const std::uint64_t limit : {20, 15, 1}) {
        EXPECT_EQ(lexicon->fuzzy_search(query, counts, limit),
                  direct_search(*lexicon, query, counts, limit))
            << query << " limit " << limit;
      }
      // A count map that lifts two of the hits.
      const Texts plain = lexicon->fuzzy_search(query, {}, 20);
      if (plain.size() >= 3) {
        counts = {{plain[2], 1}, {plain.back(), 2}};
        EXPECT_EQ(lexicon->fuzzy_search(query, counts, 20),
                  direct_search(*lexicon, query, counts, 20))
            << query << " with counts";
      }
    }
  }
}

TEST(FuzzySearchBuiltIn, EverySpellingOfANormalFormIsOffered) {
  // Keys that differ from an earlier one only by case or punctuation: each of
  // their targets is offered when any of the spellings is typed.
  auto entries = parse_builtin_compiled_lexicon();
  auto image = DictionaryImage::open();
  ASSERT_TRUE(entries.has_value());
  ASSERT_TRUE(image.has_value());
  std::vector<std::string> keys;
  std::map<std::string, std::set<std::string>> spellings, targets;
  for (const auto& entry : *entries) {
    keys.emplace_back(entry.key);
    const std::string normal = normalize_roman(entry.key);
    spellings[normal].emplace(entry.key);
    targets[normal].emplace(entry.target);
  }
  const LegacyData full{
      {}, NextWordStats{}, SearchIndex::build(keys, SearchIndexKind::NGram), *image};
  std::size_t checked = 0;
  for (const auto& [normal, names] : spellings) {
    if (names.size() < 2 || normal.empty()) continue;
    for (const std::string& name : names) {
      const Texts found = full.fuzzy_search(name, {}, 200);
      for (const std::string& target : targets[normal]) {
        EXPECT_THAT(found, ::testing::Contains(target)) << name;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(FuzzySearchPrefix, QuickPrefixAndEqualityTestsAgreeWithNormalization) {
  std::vector<std::string> keys = {"",        "Kar",     "KAR-ka",   "k.a.r",
                                   "\u00C0b", "k\u00E9", "ka\u1780", "\xff"};
  for (int c = 0; c < 128; ++c) {
    keys.push_back(std::string(1, static_cast<char>(c)) + "ka");
    keys.push_back("k" + std::string(1, static_cast<char>(c)) + "A");
  }
  for (const std::string& key : keys) {
    const std::string normalized = normalize_candidate_key(key);
    std::vector<std::string> prefixes = {"", "k", "ka", "kar", "a", normalized + "x"};
    for (std::size_t n = 0; n <= normalized.size(); ++n)
      prefixes.push_back(normalized.substr(0, n));
    for (const std::string& prefix : prefixes) {
      EXPECT_EQ(normalized_starts_with(key, prefix), normalized.starts_with(prefix))
          << debug_text(key) << " / " << debug_text(prefix);
      EXPECT_EQ(normalized_equals(key, prefix), normalized == prefix)
          << debug_text(key) << " / " << debug_text(prefix);
    }
  }
}

// ---- hit ranking ----

SearchHitScore score(std::uint64_t target_chars, std::uint64_t key_chars, std::uint64_t order,
                     std::uint32_t frequency, bool exact) {
  return {target_chars, key_chars, order, frequency, exact};
}

TEST(SearchHitRanking, WorkedExample) {
  const SearchScoreMap exact = {{"A", score(3, 2, 4, 50, true)}, {"B", score(2, 3, 1, 50, true)}};
  EXPECT_TRUE(search_hit_is_less({}, exact, "B", "A"));
  EXPECT_FALSE(search_hit_is_less({}, exact, "A", "B"));
  const SearchScoreMap inexact = {{"A", score(3, 2, 4, 50, false)},
                                  {"B", score(2, 3, 1, 50, false)}};
  EXPECT_TRUE(search_hit_is_less({}, inexact, "B", "A"));
}

TEST(SearchHitRanking, RulesByExactness) {
  struct Case {
    SearchHitScore a, b;
    bool a_first;
  };
  const Case cases[] = {
      // Exact before inexact, whatever else.
      {score(9, 9, 9, 1, true), score(1, 1, 0, 999, false), true},
      // Exact: frequency, then target length, key length, order.
      {score(5, 5, 5, 60, true), score(1, 1, 0, 50, true), true},
      {score(1, 5, 5, 50, true), score(2, 1, 0, 50, true), true},
      {score(1, 1, 5, 50, true), score(1, 2, 0, 50, true), true},
      {score(1, 1, 0, 50, true), score(1, 1, 1, 50, true), true},
      // Inexact: a shorter target first however frequent the longer one is.
      {score(1, 9, 9, 1, false), score(2, 1, 0, 100000, false), true},
      {score(2, 1, 9, 1, false), score(2, 2, 0, 100000, false), true},
      {score(2, 2, 9, 2, false), score(2, 2, 0, 1, false), true},
      {score(2, 2, 0, 2, false), score(2, 2, 1, 2, false), true},
  };
  for (const Case& c : cases) {
    const SearchScoreMap scores = {{"a", c.a}, {"b", c.b}};
    EXPECT_EQ(search_hit_is_less({}, scores, "a", "b"), c.a_first);
    EXPECT_EQ(search_hit_is_less({}, scores, "b", "a"), !c.a_first);
  }
  // Equal scores: neither is before the other; a missing score counts as zero.
  const SearchScoreMap same = {{"a", score(1, 1, 0, 5, true)}, {"b", score(1, 1, 0, 5, true)}};
  EXPECT_FALSE(search_hit_is_less({}, same, "a", "b"));
  EXPECT_TRUE(search_hit_is_less({}, same, "a", "missing"));
  // Counts decide first.
  const UserHistory counts = {{"b", 2}, {"a", 1}};
  const SearchScoreMap scores = {{"a", score(1, 1, 0, 9, true)}, {"b", score(9, 9, 9, 1, false)}};
  EXPECT_TRUE(search_hit_is_less(counts, scores, "b", "a"));
}

TEST(SearchHitRanking, BestHitUpdateKeepsTheBetterRecord) {
  struct Case {
    const char* name;
    SearchHitScore first, second, kept;
  };
  const Case cases[] = {
      {"inexact then exact", score(2, 3, 0, 5, false), score(4, 4, 1, 1, true),
       score(4, 4, 1, 1, true)},
      {"exact then inexact", score(4, 4, 0, 1, true), score(1, 1, 1, 9, false),
       score(4, 4, 0, 1, true)},
      {"shorter key later", score(2, 3, 0, 5, false), score(2, 2, 1, 5, false),
       score(2, 2, 1, 5, false)},
      {"equal but order", score(2, 2, 0, 5, false), score(2, 2, 1, 5, false),
       score(2, 2, 0, 5, false)},
  };
  for (const Case& c : cases) {
    SearchHitList hits;
    SearchScoreMap scores;
    best_hit_update(hits, scores, "x", c.first);
    best_hit_update(hits, scores, "y", score(1, 1, 7, 1, false));
    best_hit_update(hits, scores, "x", c.second);
    EXPECT_THAT(hits, ElementsAre("x", "y")) << c.name;
    EXPECT_EQ(scores.at("x"), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace lotrevan
