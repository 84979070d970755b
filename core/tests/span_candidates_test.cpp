#include "core/src/decoder/span_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/src/roman_lookup/normalization.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using decoder_testing::make_context;
using decoder_testing::make_decoder_fixture;

const std::string kS1 = "\u179F\u17BB\u1781";
const std::string kS2 = "\u179F\u17BA\u1780";
const std::string kK = "\u1781\u17D2\u1798\u17C2\u179A";
const std::string kKh = "\u1781\u17C5";
const std::string kC = "\u1786\u17D2\u1793\u17B6\u17C6";
const std::string kCn = "\u1785\u17D2\u1793\u17B6";

// Entry ids follow the records.
ImageInput sample() {
  ImageInput input;
  input.records = {
      {"sok", kS1, 100},   // 0
      {"sok", kS2, 50},    // 1
      {"Sok", kS1, 100},   // 2
      {"khmer", kK, 10},   // 3: alias keys kmer, sk:kmr, ...
      {"khao", kKh, 10},   // 4: alias keys kao, sk:k, ...
      {"chhnam", kC, 70},  // 5: alias keys chnam, cnam, ...
      {"cnam", kCn, 30},   // 6
  };
  return input;
}

class SpanCandidatesTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture = make_decoder_fixture(sample()); }

  WeightedSpanContext context(bool extended, std::uint64_t max_entry_refs = 8,
                              std::uint64_t max_span_candidates = 4) const {
    DecoderSettings s = decoder_testing::live_settings(extended);
    s.max_entry_refs = max_entry_refs;
    s.max_span_candidates = max_span_candidates;
    return make_context(*fixture, s);
  }

  std::vector<EntryRef> lookup(const WeightedSpanContext& c, std::string_view span) const {
    const auto keys = roman_variants(span);
    return lookup_span_entries(c, keys, keys.front());
  }

  static std::vector<std::string> targets(const std::vector<SpanCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.target);
    return out;
  }

  std::unique_ptr<decoder_testing::DecoderFixture> fixture;
};

TEST_F(SpanCandidatesTest, PrimaryExactKeyAlone) {
  const auto refs = lookup(context(true), "sok");
  ASSERT_EQ(refs.size(), 3u);
  for (const auto& r : refs) {
    EXPECT_TRUE(r.primary_exact && r.exact && !r.alias && r.gram_hits == 0);
  }
  // Frequency 100 before 50; "Sok" before "sok" among equals.
  EXPECT_EQ(refs[0].entry_id, 2u);
  EXPECT_EQ(refs[1].entry_id, 0u);
  EXPECT_EQ(refs[2].entry_id, 1u);

  // One candidate per target; of the two readings of S1 the smaller roman key wins the tie.
  const auto candidates = span_candidates(context(true), 0, 3, "sok");
  ASSERT_EQ(targets(candidates), (std::vector<std::string>{kS1, kS2}));
  EXPECT_EQ(candidates[0].roman_key, "Sok");
  EXPECT_EQ(candidates[0].span_text, "sok");
  EXPECT_EQ(candidates[0].end, 3u);

  // max_entry_refs 0 still keeps one entry here.
  const auto one = span_candidates(context(true, 0), 0, 3, "sok");
  ASSERT_EQ(targets(one), std::vector<std::string>{kS1});
}

TEST_F(SpanCandidatesTest, AliasEntriesOfLongPrimaryKey) {
  const auto refs = lookup(context(true), "kmer");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].entry_id, 3u);
  EXPECT_TRUE(refs[0].alias && !refs[0].exact && !refs[0].primary_exact);
  EXPECT_EQ(refs[0].gram_hits, 0u);
  EXPECT_EQ(targets(span_candidates(context(true), 0, 4, "kmer")), std::vector<std::string>{kK});

  // Without extended search the fuzzy outcome runs: the alias entry ranks first, with hits.
  const auto fuzzy = lookup(context(false), "kmer");
  ASSERT_FALSE(fuzzy.empty());
  EXPECT_EQ(fuzzy[0].entry_id, 3u);
  EXPECT_TRUE(fuzzy[0].alias);
  EXPECT_GT(fuzzy[0].gram_hits, 0u);
  EXPECT_EQ(span_candidates(context(false), 0, 4, "kmer").front().target, kK);
}

TEST_F(SpanCandidatesTest, ShortPrimaryKeyWithOnlyAliasEntriesGoesFuzzy) {
  const auto refs = lookup(context(true), "kao");
  ASSERT_GT(refs.size(), 1u);
  EXPECT_EQ(refs[0].entry_id, 4u);
  EXPECT_TRUE(refs[0].alias);
  for (std::size_t i = 1; i < refs.size(); ++i) EXPECT_FALSE(refs[i].alias || refs[i].exact);
}

TEST_F(SpanCandidatesTest, ExactEntriesOfOtherKeys) {
  // "chnam" is no key itself; its variant "cnam" is, and "chnam" is an alias of chhnam.
  const auto refs = lookup(context(true), "chnam");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].entry_id, 6u);
  EXPECT_TRUE(refs[0].exact && !refs[0].primary_exact && !refs[0].alias);
  EXPECT_EQ(targets(span_candidates(context(true), 0, 5, "chnam")), std::vector<std::string>{kCn});

  // The fuzzy outcome finds both, but only the exact entry is scored.
  const auto fuzzy = lookup(context(false), "chnam");
  EXPECT_GE(fuzzy.size(), 2u);
  EXPECT_EQ(targets(span_candidates(context(false), 0, 5, "chnam")), std::vector<std::string>{kCn});

  // With max_entry_refs 0 the variant outcome keeps one entry, the fuzzy outcome none.
  EXPECT_EQ(lookup(context(true, 0), "chnam").size(), 1u);
  EXPECT_TRUE(lookup(context(false, 0), "chnam").empty());
}

TEST_F(SpanCandidatesTest, EmptyAndCut) {
  EXPECT_TRUE(span_candidates(context(true), 0, 3, "!!!").empty());
  EXPECT_TRUE(span_candidates(context(true, 8, 0), 0, 3, "sok").empty());
  EXPECT_EQ(span_candidates(context(true, 8, 1), 0, 3, "sok").size(), 1u);
}

TEST_F(SpanCandidatesTest, DenseGramCountsChangeNothing) {
  // Inside a decode's scope the long gram lists are summed from dense counts; in this small
  // image every list is long enough for that.
  const char* spans[] = {"kmer", "kao", "chnam", "sokh", "aba", "khmersok", "zzzz"};
  for (bool extended : {true, false}) {
    const auto c = context(extended, 3);
    std::vector<std::vector<EntryRef>> plain;
    for (const char* span : spans) plain.push_back(lookup(c, span));
    const GramCountScope scope(*fixture->lexicon);
    for (std::size_t i = 0; i < std::size(spans); ++i) {
      EXPECT_EQ(lookup(c, spans[i]), plain[i]) << spans[i];
      EXPECT_EQ(lookup(c, spans[i]), plain[i]) << spans[i] << " again";
    }
  }
}

TEST(SelectEntryRefs, PrimaryThenExact) {
  const std::vector<EntryRef> mixed = {{.entry_id = 1, .alias = true},
                                       {.entry_id = 2, .exact = true},
                                       {.entry_id = 3, .gram_hits = 4}};
  const auto exact_only = select_entry_refs(mixed);
  ASSERT_EQ(exact_only.size(), 1u);
  EXPECT_EQ(exact_only[0].entry_id, 2u);
  const std::vector<EntryRef> loose = {{.entry_id = 1, .alias = true}, {.entry_id = 3}};
  EXPECT_EQ(select_entry_refs(loose), loose);
}

}  // namespace
}  // namespace lotrevan
