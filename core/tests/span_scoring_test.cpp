#include "core/src/decoder/span_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/src/utf8.h"
#include "core/src/decoder/numeric.h"

namespace lotrevan {
namespace {

// Reproducible draws for the randomized agreement tests below.
struct Draws {
  std::uint32_t seed;
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  // A word of 1 to `most` letters of a small alphabet that repeats some of them.
  std::string word(std::uint32_t most) {
    static const std::string alphabet = "aabehkmnoprsttuy";
    std::string w;
    for (std::uint32_t i = 1 + next() % most; i > 0; --i) w += alphabet[next() % alphabet.size()];
    return w;
  }
};

TEST(RomanEditDistance, WorkedValues) {
  struct Case {
    const char* lookup;
    const char* match;
    double distance;
    double similarity;
  };
  const Case kCases[] = {
      {"bo", "po", 0.24, 0.88},
      {"khmer", "khmae", 0.32 + 1.0, 1.0 - (0.32 + 1.0) / 5.0},
      {"kmer", "khmer", 0.88, 1.0 - 0.88 / 5.0},
      // The step over the second "t" is priced by the lookup key's character
      // against the one-letter match key, so the doubled-letter price does not apply.
      {"tt", "t", 0.88, 0.56},
      {"", "", 0.0, 1.0},
      {"ab", "", 2.0, 0.0},
      {"", "abc", 3.0, 0.0},
      {"sok", "sok", 0.0, 1.0},
      {"sa", "ha", 0.28, 0.86},
      {"da", "ta", 0.24, 0.88},
      {"ka", "ga", 0.24, 0.88},
      {"ma", "na", 0.24, 0.88},
      {"ka", "xa", 1.0, 0.5},
      // Upper-case letters belong to no class.
      {"Ba", "Pa", 1.0, 0.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.lookup) + " / " + c.match);
    const auto d = roman_edit_distance(c.lookup, c.match);
    EXPECT_DOUBLE_EQ(d.distance, c.distance);
    EXPECT_DOUBLE_EQ(d.similarity, c.similarity);
  }
}

TEST(RomanEditDistance, DoubledLetterPrice) {
  // A gap is priced by the other string's character at that column or row, so a
  // dropped doubled letter costs 0.12 only where that string doubles it too.
  EXPECT_DOUBLE_EQ(roman_edit_distance("kaa", "ka").distance, 0.58);
  EXPECT_DOUBLE_EQ(roman_edit_distance("ka", "kaa").distance, 0.58);
  EXPECT_DOUBLE_EQ(roman_edit_distance("kaa", "kaaa").distance, 0.12);
  EXPECT_DOUBLE_EQ(roman_edit_distance("kaaa", "kaa").distance, 0.12);
  // Multi-byte characters count as one character each.
  EXPECT_DOUBLE_EQ(roman_edit_distance("\u1780a", "\u1780a").similarity, 1.0);
  EXPECT_DOUBLE_EQ(roman_edit_distance("\u1780", "\u1781").distance, 1.0);
}

TEST(RomanEditDistance, BoundNeverBelowSimilarity) {
  // The bound lets scoring skip pairs; it must hold for every pair, doubled letters included.
  const char* keys[] = {"",        "a",      "tt",       "kaa",          "khmer",
                        "khmae",   "sok",    "soksabay", "aaaaaaaaaa",   "bbbbb",
                        "pjangpj", "chhnam", "sk:cnm",   "\u1780\u17b6", "ttttttttttttttttttttt"};
  for (const char* a : keys) {
    for (const char* b : keys) {
      const auto ka = scoring_key(a);
      const auto kb = scoring_key(b);
      EXPECT_GE(similarity_bound(ka, kb), roman_edit_distance(a, b).similarity) << a << " " << b;
      EXPECT_DOUBLE_EQ(roman_edit_distance(ka, kb).similarity,
                       roman_edit_distance(a, b).similarity);
      EXPECT_DOUBLE_EQ(bigram_dice(ka, kb), bigram_dice(a, b));
    }
  }
}

// The table of the definition, filled row by row, as the oracle of the fast fill.
double reference_distance(const std::u32string& v, const std::u32string& k) {
  auto vowel = [](char32_t c) {
    return std::u32string_view(U"aeiouy").find(c) != std::u32string::npos;
  };
  auto hrs = [](char32_t c) { return c == U'h' || c == U'r' || c == U's'; };
  auto sub = [&](char32_t x, char32_t y) {
    if (x == y) return 0.0;
    if (vowel(x) && vowel(y)) return 0.32;
    if (hrs(x) && hrs(y)) return 0.28;
    for (auto [a, b] : {std::pair{U'b', U'p'}, {U'd', U't'}, {U'g', U'k'}, {U'm', U'n'}}) {
      if ((x == a && y == b) || (x == b && y == a)) return 0.24;
    }
    return 1.0;
  };
  auto gap = [&](const std::u32string& s, std::size_t p) {
    if (p >= 2 && s[p - 2] == s[p - 1]) return 0.12;
    return vowel(s[p - 1]) ? 0.58 : 0.88;
  };
  std::vector<std::vector<double>> d(k.size() + 1, std::vector<double>(v.size() + 1));
  for (std::size_t j = 0; j <= v.size(); ++j) d[0][j] = static_cast<double>(j);
  for (std::size_t i = 1; i <= k.size(); ++i) {
    d[i][0] = static_cast<double>(i);
    for (std::size_t j = 1; j <= v.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j - 1] + sub(v[j - 1], k[i - 1]), d[i - 1][j] + gap(v, j),
                          d[i][j - 1] + gap(k, i)});
    }
  }
  return d[k.size()][v.size()];
}

TEST(RomanEditDistance, MatchesTheDefinitionOnRandomKeys) {
  Draws draws{12345};
  auto next = [&] { return draws.next(); };
  const std::u32string alphabet = U"aabehkmnoprsttuy\u1780";
  for (int round = 0; round < 2000; ++round) {
    std::u32string v;
    std::u32string k;
    for (std::uint32_t i = next() % 9; i > 0; --i) v += alphabet[next() % alphabet.size()];
    for (std::uint32_t i = next() % 14; i > 0; --i) k += alphabet[next() % alphabet.size()];
    const std::string vs = to_utf8(v);
    const std::string ks = to_utf8(k);
    EXPECT_EQ(roman_edit_distance(vs, ks).distance, reference_distance(v, k)) << vs << " " << ks;
    // The bound that lets scoring skip pairs and entries holds both ways round.
    EXPECT_GE(similarity_bound(scoring_key(vs), scoring_key(ks)),
              roman_edit_distance(vs, ks).similarity)
        << vs << " " << ks;
    EXPECT_GE(similarity_bound(scoring_key(ks), scoring_key(vs)),
              roman_edit_distance(ks, vs).similarity)
        << ks << " " << vs;
  }
}

TEST(BigramDice, Overlap) {
  EXPECT_DOUBLE_EQ(bigram_dice("khmer", "khmae"), 0.5);
  EXPECT_DOUBLE_EQ(bigram_dice("sok", "sok"), 1.0);
  // Multisets: "aaa" has aa twice, "aa" once.
  EXPECT_DOUBLE_EQ(bigram_dice("aaa", "aa"), 2.0 * 1 / 3);
  EXPECT_DOUBLE_EQ(bigram_dice("ab", "cd"), 0.0);
  // A key without bigrams only matches itself.
  EXPECT_DOUBLE_EQ(bigram_dice("t", "t"), 1.0);
  EXPECT_DOUBLE_EQ(bigram_dice("t", "tt"), 0.0);
  EXPECT_DOUBLE_EQ(bigram_dice("", ""), 1.0);
}

TEST(LeadingConsonants, WorkedValues) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {"khmer", "khm"},
      {"sre", "sr"},
      {"chhn", "chh"},
      {"ang", ""},
      {"", ""},
      {"kh", "kh"},
      {"yes", ""},
      {"t", "t"},
      // Two 2-byte letters already pass 3 bytes.
      {"\u00e7\u00e7\u00e7", "\u00e7\u00e7"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(leading_consonants(c.text), c.expected) << c.text;
  }
}

EntryFields fields(std::string_view normalized_key, std::uint32_t frequency,
                   std::vector<std::string_view> aliases = {}) {
  EntryFields f;
  f.target = "\u1780";
  f.canonical_roman = normalized_key;
  f.normalized_key = normalized_key;
  f.alias_keys = std::move(aliases);
  f.frequency = frequency;
  return f;
}

TEST(CandidateFromFields, WorkedScores) {
  struct Case {
    const char* name;
    const char* span;
    std::uint64_t end;
    const char* key;
    std::uint32_t frequency;
    bool exact;
    std::int32_t score;
    double confidence;
  };
  const double khmer_similarity = 1.0 - (0.32 + 1.0) / 5.0;
  const double kmer_similarity = 1.0 - 0.88 / 5.0;
  const Case kCases[] = {
      {"exact sok", "sok", 3, "sok", 100, true, 660 + 3200 + 2200 + 500 + 4600 + 554, 1.0},
      {"tt frequency 2", "tt", 2, "t", 2, false, 440 + 0 + 220 + 2576 + 132, 0.56},
      {"khmer", "khmer", 5, "khmae", 10, false,
       1100 + 1100 + 900 + 500 + static_cast<std::int32_t>(std::round(4600 * khmer_similarity)) +
           288,
       khmer_similarity},
      {"kmer", "kmer", 4, "khmer", 10, false,
       880 + 1257 + static_cast<std::int32_t>(std::round(4600 * kmer_similarity)) + 288,
       kmer_similarity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto candidate = candidate_from_fields(0, c.end, c.span, fields(c.key, c.frequency), {c.span},
                                           c.exact, false);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->score, c.score);
    EXPECT_EQ(candidate->display_score, std::min(c.score, 10000));
    EXPECT_DOUBLE_EQ(candidate->confidence, c.confidence);
    EXPECT_EQ(candidate->span_text, c.span);
    EXPECT_EQ(candidate->roman_key, c.key);
    EXPECT_TRUE(candidate->in_lexicon);
    EXPECT_FALSE(candidate->from_proposer);
  }
}

TEST(CandidateFromFields, RejectionThresholds) {
  // 0.56 passes the first test but not the one for entries of frequency 1.
  EXPECT_FALSE(candidate_from_fields(0, 2, "tt", fields("t", 1), {"tt"}, false, false));
  EXPECT_TRUE(candidate_from_fields(0, 2, "tt", fields("t", 2), {"tt"}, false, false));
  // Below 0.46 nothing without a flag passes: "ab" against "xy" has similarity 0.
  EXPECT_FALSE(candidate_from_fields(0, 2, "ab", fields("xy", 500), {"ab"}, false, false));
  // A flag keeps any entry, even one whose only keys are skeletons (similarities 0).
  auto skeleton_only =
      candidate_from_fields(0, 2, "ab", fields("sk:xy", 1, {"sk:b"}), {"ab"}, false, true);
  ASSERT_TRUE(skeleton_only);
  EXPECT_EQ(skeleton_only->confidence, 0.0);
  EXPECT_EQ(skeleton_only->score, 440 + 2300 + 0 + 0 + 0 + 83);
}

// Scoring skips edit tables by bounds; whether a fuzzy entry is kept and its similarity must be
// those of every pair's edit table.
TEST(CandidateFromFields, KeptAndSimilarityAsEveryPairGives) {
  Draws draws{777};
  auto next = [&] { return draws.next(); };
  auto word = [&](std::uint32_t most) { return draws.word(most); };
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> lookup{word(8)};
    if (next() % 2) lookup.push_back(word(8));
    std::vector<std::string_view> aliases;
    std::vector<std::string> alias_texts;
    for (std::uint32_t i = next() % 3; i > 0; --i) alias_texts.push_back(word(10));
    for (const auto& a : alias_texts) aliases.push_back(a);
    const std::string key = word(10);
    const std::uint32_t frequency = 1 + next() % 3;
    const bool alias = next() % 4 == 0;
    double best = 0.0;
    for (const auto& l : lookup) {
      best = std::max(best, roman_edit_distance(l, key).similarity);
      for (const auto& a : alias_texts) best = std::max(best, roman_edit_distance(l, a).similarity);
    }
    const bool kept = alias || (best >= 0.46 && (frequency > 1 || best >= 0.65));
    auto candidate = candidate_from_fields(0, lookup[0].size(), lookup[0],
                                           fields(key, frequency, aliases), lookup, false, alias);
    ASSERT_EQ(candidate.has_value(), kept) << lookup[0] << " " << key;
    if (candidate) {
      EXPECT_EQ(candidate->confidence, best) << lookup[0] << " " << key;
    }
  }
}

// The score from its definition: every pair's overlap and edit table, no bound.
std::optional<CandidateScore> direct_score(std::uint64_t len, std::string_view span,
                                           const EntryFields& entry,
                                           const std::vector<std::string>& lookup, bool exact,
                                           bool alias) {
  std::vector<std::string_view> match{entry.normalized_key};
  for (auto a : entry.alias_keys) {
    if (!a.starts_with("sk:")) match.push_back(a);
  }
  double dice = 0.0;
  double edit = 0.0;
  for (const auto& l : lookup) {
    for (auto m : match) {
      dice = std::max(dice, bigram_dice(l, m));
      edit = std::max(edit, roman_edit_distance(l, m).similarity);
    }
  }
  if (!exact && !alias && (edit < 0.46 || (entry.frequency <= 1 && edit < 0.65))) return {};
  const std::string p = leading_consonants(span);
  const std::string q = leading_consonants(entry.normalized_key);
  std::int32_t leading = 0;
  if (!p.empty() && !q.empty())
    leading = p == q ? 500 : p.starts_with(q) || q.starts_with(p) ? 220 : 0;
  std::int32_t score =
      static_cast<std::int32_t>(len * 220) + (exact ? 3200 : 0) + (alias ? 2300 : 0);
  score += round_to_i32(2200.0 * dice);
  if (len >= 5 && (exact || alias || edit >= 0.72)) score += 900;
  score += leading + round_to_i32(4600.0 * edit);
  score += round_to_i32(120.0 * std::log(static_cast<double>(entry.frequency) + 1.0));
  return CandidateScore{score, edit};
}

// The shortcuts (a match key equal to a lookup key, the bounds, the edit tables left unfinished)
// give the definition's score; under a floor an entry may give nothing only when its score is
// below it. Match keys are scored twice from one preparation, so the second call meets keys the
// first may have left incomplete.
TEST(ScorePrepared, AgreesWithTheDefinitionUnderFloors) {
  Draws draws{4242};
  auto next = [&] { return draws.next(); };
  auto word = [&](std::uint32_t most) { return draws.word(most); };
  std::vector<ScoringKey> match_keys;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> lookup{word(7)};
    for (std::uint32_t i = next() % 3; i > 0; --i) lookup.push_back(word(7));
    std::vector<std::string> alias_texts;
    for (std::uint32_t i = next() % 3; i > 0; --i) alias_texts.push_back(word(8));
    std::string key = word(8);
    // Often a match key spelled as a lookup key, sometimes among others.
    if (next() % 3 == 0) key = lookup[next() % lookup.size()];
    if (!alias_texts.empty() && next() % 4 == 0) alias_texts[0] = lookup.back();
    if (next() % 5 == 0) alias_texts.push_back("sk:" + lookup[0]);
    std::vector<std::string_view> aliases(alias_texts.begin(), alias_texts.end());
    const EntryFields entry = fields(key, 1 + next() % 4, aliases);
    const bool exact = next() % 4 == 0;
    const bool alias = next() % 4 == 0;
    const std::string& span = lookup[0];
    const std::uint64_t len = span.size();
    const auto expected = direct_score(len, span, entry, lookup, exact, alias);
    const auto lookup_keys = scoring_keys(lookup);
    const std::size_t used = prepare_match_keys(entry, match_keys);
    const std::span<ScoringKey> prepared(match_keys.data(), used);
    const std::int32_t near = expected ? expected->score : 3000;
    const std::int32_t offsets[] = {-500, -1, 0, 1, 700};
    const std::int32_t floor = near + offsets[next() % 5];
    SCOPED_TRACE(span + " / " + key);
    const auto floored =
        score_prepared(0, len, span, entry, prepared, lookup_keys, exact, alias, floor);
    if (floored) {
      ASSERT_TRUE(expected);
      EXPECT_EQ(floored->score, expected->score);
      EXPECT_EQ(floored->confidence, expected->confidence);
    } else {
      EXPECT_TRUE(!expected || expected->score < floor);
    }
    const auto plain = score_prepared(0, len, span, entry, prepared, lookup_keys, exact, alias);
    ASSERT_EQ(plain.has_value(), expected.has_value());
    if (plain) {
      EXPECT_EQ(plain->score, expected->score);
      EXPECT_EQ(plain->confidence, expected->confidence);
    }
  }
}

// Long keys leave their tables early once a row shows that a pair cannot pass the threshold
// or the floor; doubled letters make gaps cheap, a letter outside ASCII sends a pair through
// its characters (the other key widened). Match keys a few edits from the lookup key put the
// similarities near the thresholds, floors at the score and one either side put the stop at
// its boundary.
TEST(ScorePrepared, TablesLeftEarlyAgreeWithTheDefinition) {
  Draws draws{9001};
  auto next = [&] { return draws.next(); };
  const std::vector<std::string> pieces = {"a", "aa", "b", "e",  "h", "k", "kk", "m",
                                           "n", "o",  "p", "ss", "t", "u", "y",  "\u1780"};
  auto piece = [&] {
    // The letter outside ASCII comes about once in eight keys.
    const std::size_t last = next() % 8 == 0 ? pieces.size() : pieces.size() - 1;
    return pieces[next() % last];
  };
  auto word = [&](std::uint32_t least, std::uint32_t most) {
    std::string w;
    for (std::uint32_t i = least + next() % (most - least + 1); i > 0; --i) w += piece();
    return w;
  };
  auto edited = [&](std::string w) {
    for (std::uint32_t e = next() % 6; e > 0; --e) {
      const std::size_t at = w.empty() ? 0 : next() % w.size();
      // Only ASCII bytes are cut or replaced, so the key stays valid text.
      const bool byte = at < w.size() && (w[at] & 0x80) == 0;
      switch (next() % 3) {
        case 0:
          if (byte) w.erase(at, 1);
          break;
        case 1:
          w.insert(at, piece());
          break;
        default:
          if (byte) w.replace(at, 1, piece());
      }
    }
    return w;
  };
  std::vector<ScoringKey> match_keys;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> lookup{word(6, 14)};
    if (next() % 2) lookup.push_back(edited(lookup[0]));
    std::vector<std::string> alias_texts;
    for (std::uint32_t i = next() % 3; i > 0; --i) alias_texts.push_back(edited(lookup[0]));
    const std::string key = next() % 4 == 0 ? word(4, 16) : edited(lookup[0]);
    std::vector<std::string_view> aliases(alias_texts.begin(), alias_texts.end());
    const EntryFields entry = fields(key, 1 + next() % 3, aliases);
    const bool exact = next() % 5 == 0;
    const bool alias = next() % 5 == 0;
    const std::string& span = lookup[0];
    const std::uint64_t len = span.size();
    const auto expected = direct_score(len, span, entry, lookup, exact, alias);
    const auto lookup_keys = scoring_keys(lookup);
    const std::size_t used = prepare_match_keys(entry, match_keys);
    const std::span<ScoringKey> prepared(match_keys.data(), used);
    SCOPED_TRACE(span + " / " + key);
    const auto plain = score_prepared(0, len, span, entry, prepared, lookup_keys, exact, alias);
    ASSERT_EQ(plain.has_value(), expected.has_value());
    if (plain) {
      EXPECT_EQ(plain->score, expected->score);
      EXPECT_EQ(plain->confidence, expected->confidence);
    }
    const std::int32_t near = expected ? expected->score : 5000;
    for (const std::int32_t floor : {near - 1, near, near + 1}) {
      const auto floored =
          score_prepared(0, len, span, entry, prepared, lookup_keys, exact, alias, floor);
      if (expected && expected->score >= floor) {
        ASSERT_TRUE(floored) << floor;
        EXPECT_EQ(floored->score, expected->score);
        EXPECT_EQ(floored->confidence, expected->confidence);
      } else if (floored) {
        ASSERT_TRUE(expected);
        EXPECT_EQ(floored->score, expected->score);
      }
    }
  }
}

TEST(CandidateFromFields, MatchKeysAndBestValues) {
  // Alias keys count; a key shorter than three bytes is never taken for a skeleton.
  auto via_alias = candidate_from_fields(0, 2, "sk", fields("xq", 5, {"sk"}), {"sk"}, false, false);
  ASSERT_TRUE(via_alias);
  EXPECT_DOUBLE_EQ(via_alias->confidence, 1.0);
  // "sk:" keys are skipped, so an alias spelled like the span behind the prefix gives nothing.
  EXPECT_FALSE(candidate_from_fields(0, 2, "ab", fields("xy", 5, {"sk:ab"}), {"ab"}, false, false));
}

TEST(CandidateFromFields, LongSpanBonusNeedsFlagOrSimilarity) {
  // A 5-character span earns 900 with a flag even at low similarity.
  auto flagged = candidate_from_fields(0, 5, "bcdfg", fields("vwxzq", 1), {"bcdfg"}, true, false);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->score, 1100 + 3200 + 0 + 900 + 0 + 0 + 83);
}

TEST(CandidateFromFields, TagsAndTargetCopied) {
  EntryFields f = fields("sok", 3);
  f.target = "\u179f\u17bb\u1781";
  f.canonical_roman = "Sok";
  f.first_tag = "NN";
  auto candidate = candidate_from_fields(4, 7, "sok", f, {"sok"}, true, false);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->target, f.target);
  EXPECT_EQ(candidate->roman_key, "Sok");
  EXPECT_EQ(candidate->first_tag, "NN");
  EXPECT_FALSE(candidate->last_tag);
  EXPECT_EQ(candidate->start, 4u);
  EXPECT_EQ(candidate->end, 7u);
}

TEST(DisplayScore, Clamped) {
  EXPECT_EQ(display_score_of(-5), 0);
  EXPECT_EQ(display_score_of(0), 0);
  EXPECT_EQ(display_score_of(10000), 10000);
  EXPECT_EQ(display_score_of(12000), 10000);
}

SpanCandidate ordered(std::int32_t score, std::uint64_t end, double confidence,
                      std::string roman_key, std::string target) {
  SpanCandidate c;
  c.score = score;
  c.end = end;
  c.confidence = confidence;
  c.roman_key = std::move(roman_key);
  c.target = std::move(target);
  return c;
}

TEST(CompareCandidates, KeysInOrder) {
  struct Case {
    const char* name;
    SpanCandidate better;
    SpanCandidate worse;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {
      {"score beats confidence", ordered(10, 3, 0.1, "b", "b"), ordered(9, 3, 0.9, "a", "a")},
      {"longer span at equal score", ordered(10, 4, 0.1, "b", "b"), ordered(10, 3, 0.9, "a", "a")},
      {"confidence", ordered(10, 3, 0.9, "b", "b"), ordered(10, 3, 0.8, "a", "a")},
      {"NaN above every number", ordered(10, 3, nan, "b", "b"), ordered(10, 3, 1.0, "a", "a")},
      {"+0 above -0", ordered(10, 3, 0.0, "b", "b"), ordered(10, 3, -0.0, "a", "a")},
      {"roman key", ordered(10, 3, 0.5, "ka", "b"), ordered(10, 3, 0.5, "kb", "a")},
      {"prefix first", ordered(10, 3, 0.5, "ka", "b"), ordered(10, 3, 0.5, "kaa", "a")},
      {"target", ordered(10, 3, 0.5, "ka", "a"), ordered(10, 3, 0.5, "ka", "b")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(compare_candidates(c.better, c.worse) < 0);
    EXPECT_TRUE(compare_candidates(c.worse, c.better) > 0);
  }
  SpanCandidate a = ordered(10, 3, 0.5, "ka", "a");
  SpanCandidate b = a;
  b.span_text = "other";
  b.display_score = 7;
  b.from_proposer = true;
  EXPECT_TRUE(compare_candidates(a, b) == 0);
}

TEST(CompareCandidates, SortIsStable) {
  std::vector<SpanCandidate> list = {ordered(1, 3, 0.5, "a", "a"), ordered(5, 3, 0.5, "a", "b"),
                                     ordered(1, 3, 0.5, "a", "a")};
  list[0].span_text = "first";
  list[2].span_text = "second";
  sort_span_candidates(list);
  EXPECT_EQ(list[0].score, 5);
  EXPECT_EQ(list[1].span_text, "first");
  EXPECT_EQ(list[2].span_text, "second");
}

}  // namespace
}  // namespace lotrevan
