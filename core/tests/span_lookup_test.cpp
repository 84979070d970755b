#include "core/src/decoder/span_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "common/src/utf8.h"
#include "core/src/decoder/decode_scratch.h"
#include "core/src/decoder/span_scoring.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/gram_block_index.h"
#include "core/src/roman_lookup/normalization.h"
#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::make_context;
using testing_fixture::make_decoder_fixture;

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
    DecoderSettings s = testing_fixture::live_settings(extended);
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

  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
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

TEST_F(SpanCandidatesTest, GramBlockIndexChangesNothing) {
  const auto index = build_gram_block_index(fixture->lexicon->image);
  ASSERT_NE(index, nullptr);
  const char* spans[] = {"kmer", "kao", "chnam", "sokh", "aba", "khmersok", "zzzz", "kh", "s"};
  for (bool extended : {true, false}) {
    for (std::uint64_t m : {0, 1, 2, 3, 8}) {
      auto c = context(extended, m);
      std::vector<std::vector<EntryRef>> direct;
      for (const char* span : spans) direct.push_back(lookup(c, span));
      c.gram_index = index;
      for (std::size_t i = 0; i < std::size(spans); ++i) {
        EXPECT_EQ(lookup(c, spans[i]), direct[i]) << spans[i] << " m=" << m;
      }
    }
  }
}

// Lists whose per-entry counts pass their four-bit ceiling ("ab", in 64-block windows that
// hold more postings than 16-bit starts reach) or stay below it ("ok").
TEST(GramBlockIndex, CrowdedListsAgreeWithDirectLookup) {
  ImageInput input;
  auto repeat = [](const char* two, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += two;
    return out;
  };
  for (int i = 0; i < 2100; ++i) {
    // The most hits for the first entry of every other block, so that one posting of its block
    // decides whether it makes the cut.
    const bool first = i % 64 == 32;
    input.records.push_back(
        {repeat("ab", first ? 47 : 30 + i % 17), kS1 + std::to_string(i), first ? 1u : 5u});
  }
  for (int i = 0; i < 300; ++i) {
    input.records.push_back({repeat("ok", 1 + i % 14) + "ab", kS2 + std::to_string(i),
                             static_cast<std::uint32_t>(1 + i % 7)});
  }
  const auto fixture = make_decoder_fixture(input);
  ASSERT_NE(fixture->lexicon, nullptr);
  const auto index = build_gram_block_index(fixture->lexicon->image);
  ASSERT_NE(index, nullptr);
  const auto* ab = index->find("ab");
  const auto* ok = index->find("ok");
  ASSERT_TRUE(ab && ok);
  ASSERT_TRUE(ab->dense && ab->wide && ab->counts != GramBlockIndex::kNoCounts);
  ASSERT_TRUE(ok->dense && ok->counts != GramBlockIndex::kNoCounts &&
              ok->largest < GramBlockIndex::kCountCeiling);
  for (bool extended : {true, false}) {
    for (std::uint64_t m : {1, 8, 24}) {
      DecoderSettings settings = testing_fixture::live_settings(extended);
      settings.max_entry_refs = m;
      auto context = make_context(*fixture, settings);
      context.gram_index = index;
      for (const char* span : {"abab", "ababab", "okok", "okokokab", "kokab", "bok", "abok"}) {
        const auto keys = roman_variants(span);
        ASSERT_EQ(lookup_span_entries(context, keys, keys.front()),
                  lookup_span_entries_direct(context, keys, keys.front()))
            << span << " extended=" << extended << " m=" << m;
      }
    }
  }
}

// The cut ranks as a stable sort by compare_entry_refs would: many entries under one key, tied
// on frequency, broken by their texts, cut at every size.
TEST(SpanLookupRanking, CutsAsAStableSortWould) {
  ImageInput input;
  const std::uint32_t frequencies[] = {5, 5, 3, 5, 1, 3, 5, 9, 3, 5, 1, 5};
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t f = frequencies[i];
    input.records.push_back({i % 3 == 0 ? "Sok" : "sok", kS1 + std::to_string(i), f});
    input.records.push_back({i % 2 == 0 ? "Khmer" : "khmer", kK + std::to_string(i), f});
  }
  const auto fixture = make_decoder_fixture(input);
  ASSERT_NE(fixture->lexicon, nullptr);
  const LegacyData& lexicon = *fixture->lexicon;
  const auto ranked = [&](std::vector<EntryRef> refs, std::uint64_t m) {
    std::stable_sort(refs.begin(), refs.end(), [&](const EntryRef& a, const EntryRef& b) {
      return compare_entry_refs(a, b, lexicon) < 0;
    });
    refs.resize(std::min<std::size_t>(refs.size(), std::max<std::uint64_t>(m, 1)));
    return refs;
  };
  for (std::uint64_t m : {0, 1, 2, 3, 5, 8, 24}) {
    DecoderSettings settings = testing_fixture::live_settings(true);
    settings.max_entry_refs = m;
    const auto context = make_context(*fixture, settings);
    // The primary key's own entries.
    std::vector<EntryRef> exact;
    for (auto id : lexicon.exact_key_entries("sok")) {
      exact.push_back(EntryRef{.entry_id = id, .primary_exact = true, .exact = true});
    }
    ASSERT_GT(exact.size(), 8u);
    const auto sok = roman_variants("sok");
    EXPECT_EQ(lookup_span_entries(context, sok, sok.front()), ranked(exact, m)) << m;
    // Alias entries alone: the distinct entries of every key's alias postings.
    const auto kmer = roman_variants("kmer");
    std::vector<EntryRef> alias;
    for (const auto& key : kmer) {
      ASSERT_TRUE(lexicon.exact_key_entries(key).empty()) << key;
      for (auto id : lexicon.alias_key_entries(key)) {
        if (std::none_of(alias.begin(), alias.end(),
                         [&](const EntryRef& r) { return r.entry_id == id; })) {
          alias.push_back(EntryRef{.entry_id = id, .alias = true});
        }
      }
    }
    ASSERT_GT(alias.size(), 8u);
    EXPECT_EQ(lookup_span_entries(context, kmer, kmer.front()), ranked(alias, m)) << m;
  }
}

// An index is refused for a list out of order or an id past the entries; ids out of order can
// also reach more blocks than there are.
TEST_F(SpanCandidatesTest, GramBlockIndexRefusesBrokenLists) {
  const DictionaryImage& image = fixture->lexicon->image;
  ASSERT_NE(build_gram_block_index(image), nullptr);
  const ByteView keys = image.view(kGramKeys);
  const ByteView postings = image.view(kGramPostings);
  std::size_t first = postings.size();  // the first posting of a list with two different ids
  for (std::size_t r = 0; r < keys.size() / kKeyRecordBytes && first == postings.size(); ++r) {
    const KeyRecord record = key_record(keys, r);
    if (record.count >= 2 &&
        posting_at(postings, record.first) != posting_at(postings, std::size_t{record.first} + 1)) {
      first = record.first;
    }
  }
  ASSERT_LT(first, postings.size());
  const std::uint32_t a = posting_at(postings, first);
  const std::uint32_t b = posting_at(postings, first + 1);
  const auto entries = static_cast<std::uint32_t>(entry_record_count(image.view(kEntries)));
  for (const auto& [at_first, at_second] :
       {std::pair{b, a}, std::pair{a, entries}, std::pair{entries, entries + 1}}) {
    std::vector<std::byte> bytes(postings.begin(), postings.end());
    store_u32_le(bytes.data() + kPostingBytes * first, at_first);
    store_u32_le(bytes.data() + kPostingBytes * (first + 1), at_second);
    DictionaryImage damaged = image;
    damaged.sections[kGramPostings - 1] = ByteView(bytes);
    EXPECT_EQ(build_gram_block_index(damaged), nullptr) << at_first << " " << at_second;
  }
}

// Spans of made-up romanized phrases (syllables of common onsets, vowels and codas, some
// doubled letters), the whole phrases as the whole-input paths look them up, and a few odd ones.
std::vector<std::string> made_up_spans() {
  const char* onsets[] = {"k", "kh", "ch", "chh", "s", "t",  "tt", "th", "p",  "ph", "b", "m",
                          "n", "ng", "nh", "r",   "l", "sr", "kr", "pr", "tr", "j",  "y", "h"};
  const char* vowels[] = {"a",  "ae", "ea",  "ei", "ie", "ou", "o",  "u", "oe",
                          "av", "ov", "aor", "eu", "i",  "e",  "aa", "uo"};
  const char* codas[] = {"", "", "k", "ng", "m", "n", "t", "p", "h", "s", "r", "ch", "kk"};
  std::uint32_t seed = 12345;
  auto next = [&](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 16) % n);
  };
  std::vector<std::string> spans;
  for (int phrase = 0; phrase < 24; ++phrase) {
    std::string text;
    const std::size_t syllables = 1 + next(6);
    for (std::size_t i = 0; i < syllables; ++i) {
      text += onsets[next(std::size(onsets))];
      text += vowels[next(std::size(vowels))];
      text += codas[next(std::size(codas))];
    }
    spans.push_back(text);
    for (std::size_t start = 0; start < text.size(); start += 1 + next(3)) {
      for (std::size_t length = 1; length <= 8 && start + length <= text.size(); ++length) {
        spans.push_back(text.substr(start, length));
      }
    }
  }
  for (const char* odd : {"sk:kmr", "aaaa", "k", "zz", "x", "khmer", "1234", "a,b"}) {
    spans.push_back(odd);
  }
  return spans;
}

// The built-in image's lexicon and its gram block index, or null without built-in data.
struct BuiltIn {
  std::shared_ptr<const LegacyData> lexicon;
  std::shared_ptr<const GramBlockIndex> index;
};
const BuiltIn* built_in() {
  static const std::optional<BuiltIn> held = []() -> std::optional<BuiltIn> {
    if (builtin_dictionary_image().empty()) return std::nullopt;
    auto image = DictionaryImage::open();
    if (!image) return std::nullopt;
    BuiltIn b;
    b.lexicon = build_first_phase_legacy_data({}, *image);
    b.index = build_gram_block_index(b.lexicon->image);
    return b;
  }();
  return held ? &*held : nullptr;
}

// Over the built-in image the indexed lookup gives the direct form's references, for every
// setting that decides the outcome.
TEST(GramBlockIndex, BuiltInImageAgreesWithDirectLookup) {
  const BuiltIn* b = built_in();
  if (!b) GTEST_SKIP() << "built-in data not generated";
  ASSERT_NE(b->index, nullptr);
  const auto spans = made_up_spans();
  for (bool extended : {true, false}) {
    for (std::uint64_t m : {1, 8, 24}) {
      DecoderSettings settings = testing_fixture::live_settings(extended);
      settings.max_entry_refs = m;
      WeightedSpanContext context{nullptr, std::make_unique<ProposalCache>(), b->lexicon, settings};
      context.gram_index = b->index;
      for (const auto& span : spans) {
        const auto keys = roman_variants(span);
        if (keys.empty()) continue;
        ASSERT_EQ(lookup_span_entries(context, keys, keys.front()),
                  lookup_span_entries_direct(context, keys, keys.front()))
            << span << " extended=" << extended << " m=" << m;
      }
    }
  }
}

std::string describe(const std::vector<SpanCandidate>& candidates) {
  std::string out;
  char number[64];
  for (const auto& c : candidates) {
    std::snprintf(number, sizeof number, "%.17g", c.confidence);
    out += c.span_text + "|" + c.target + "|" + c.roman_key + "|" + c.first_tag.value_or("-") +
           "|" + c.last_tag.value_or("-") + "|" + std::to_string(c.start) + "-" +
           std::to_string(c.end) + "|" + number + "|" + std::to_string(c.score) + "|" +
           std::to_string(c.display_score) + (c.from_proposer ? "|p" : "|") +
           (c.in_lexicon ? "l" : "") + "\n";
  }
  return out;
}

// span_candidates as its definition reads: the direct lookup, every selected entry scored, the
// best candidate per target, sorted and cut.
std::vector<SpanCandidate> reference_span_candidates(const WeightedSpanContext& context,
                                                     std::uint64_t start, std::uint64_t end,
                                                     const std::string& span) {
  const auto keys = roman_variants(span);
  if (keys.empty() || context.settings.max_span_candidates == 0) return {};
  std::vector<SpanCandidate> out;
  for (const auto& ref : select_entry_refs(lookup_span_entries_direct(context, keys, keys[0]))) {
    auto candidate = candidate_from_entry(
        start, end, span, context.lexicon->resolve_entry(ref.entry_id), keys, ref.exact, ref.alias);
    if (!candidate) continue;
    auto held = std::find_if(out.begin(), out.end(),
                             [&](const SpanCandidate& c) { return c.target == candidate->target; });
    if (held == out.end()) {
      out.push_back(std::move(*candidate));
    } else if (compare_candidates(*candidate, *held) < 0) {
      *held = std::move(*candidate);
    }
  }
  sort_span_candidates(out);
  if (out.size() > context.settings.max_span_candidates) {
    out.resize(static_cast<std::size_t>(context.settings.max_span_candidates));
  }
  return out;
}

// Over the built-in image span_candidates (indexed lookup, entries that cannot reach the cut
// left unscored, and with a decode's scratch, reused from context to context as the engine's
// pool reuses it) gives what its definition gives, also for a span text met again at another
// start.
TEST(GramBlockIndex, BuiltInSpanCandidatesAgreeWithDefinition) {
  const BuiltIn* b = built_in();
  if (!b) GTEST_SKIP() << "built-in data not generated";
  const auto spans = made_up_spans();
  DecodeScratch scratch;
  for (const DecoderSettings& base : {kLiveSettings, kCommitRefinerSettings}) {
    for (std::uint64_t cut : {1, 2, 4}) {
      DecoderSettings settings = base;
      settings.max_span_candidates = cut;
      WeightedSpanContext context{nullptr, std::make_unique<ProposalCache>(), b->lexicon, settings};
      context.gram_index = b->index;
      scratch.reset();
      for (std::size_t i = 0; i < spans.size(); i += 3) {
        const std::string& span = spans[i];
        const std::uint64_t n = char_count(span);
        const auto expected = describe(reference_span_candidates(context, 2, 2 + n, span));
        ASSERT_EQ(describe(span_candidates(context, 2, 2 + n, span, &scratch)), expected) << span;
        const auto again = describe(reference_span_candidates(context, 7, 7 + n, span));
        ASSERT_EQ(describe(span_candidates(context, 7, 7 + n, span, &scratch)), again) << span;
      }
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
