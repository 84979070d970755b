/*
 * Tests the decode tooling: the text form of a candidate, the scoring of an engine over a
 * roman/khmer table, and the choice of an engine by role. The scoring test builds its engine from
 * two records and runs the decoder itself.
 */
#include "tools/data/inspect/decode_command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/src/decoder/modes.h"
#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "core/tests/lexicon_fixture.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

TEST(FormatCandidate, TextThenSegmentsInBrackets) {
  EXPECT_EQ(format_candidate({"\u1791\u17C5", {}, {}, {}, false, true}), "\u1791\u17C5[]");
  EXPECT_EQ(
      format_candidate({"AB", {{"a", "A", 10000}, {"b", "B", 10000}}, 10000, 9200, false, true}),
      "AB[a=>A|b=>B]");
}

TEST(EvaluateEngine, SharesOfFirstAndTopTen) {
  const std::vector<LexiconRecord> records = {{"tov", "\u1791\u17C5", 900, "km"},
                                              {"sok", "\u179F\u17BB\u1781", 800, "km"}};
  auto fixture = testing_fixture::make_fixture_image(records);
  std::vector<CompiledLexiconEntry> entries;
  for (const auto& r : records) entries.push_back({r.key, r.target, r.tag, r.frequency});
  const Transliterator engine = Transliterator::create(
      build_first_phase_legacy_data(std::move(entries), fixture->image),
      std::make_shared<const Composer>(Composer{fixture->image}), kPhaseASettings);

  // The table below expects the engine's own first candidate, so this pair hits at rank one
  // whatever the decoder prefers.
  const auto tov = decode_by_mode(engine, "tov", UserHistory{});
  ASSERT_FALSE(tov.empty());
  // Heading and blank line are not counted, which leaves two pairs: tov hits and qqq misses, so
  // both shares are 1/2. The \r must be dropped or tov would miss too.
  const std::string text = "roman\tkhmer\ntov\t" + tov[0] + "\r\n\nqqq\t\u1780\u1780\u1780\n";
  auto eval = evaluate_engine(engine, text);
  ASSERT_TRUE(eval) << eval.error();
  EXPECT_EQ(eval->pairs, 2u);
  EXPECT_DOUBLE_EQ(eval->top1, 0.5);
  EXPECT_DOUBLE_EQ(eval->top10, 0.5);
  EXPECT_EQ(format_engine_eval(*eval), "top1=0.5000 top10=0.5000");

  auto bad = evaluate_engine(engine, "roman\tkhmer\ntov\t\u1791\u17C5\nno tab\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "line 3: expected roman<TAB>khmer");
}

TEST(EngineForRole, UnknownRoleIsAnError) {
  auto engine = engine_for_role("fast");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "unknown engine: fast");
}

}  // namespace
}  // namespace lotrevan
