/*
 * Checks how an engine is put together from a shared lexicon, a shared composer and a settings
 * value. A table of modes and proposer kinds is built twice, before and after a proposer is
 * registered in the process-wide slot, and one helper compares each engine with its row. The
 * remaining tests cover the proposal cache and its key, the mode names, the settings presets with
 * their environment variable, and the engine made from the built-in data. The order matters in the
 * slot test, because a registration cannot be undone.
 */
#include "core/src/decoder/transliterator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {
namespace {

// A growing vector moves its elements for certain only if the move cannot throw; otherwise it
// copies those that can be copied. The slot test keeps its engines in such a vector.
static_assert(std::is_nothrow_move_constructible_v<Transliterator>);

// Proposes nothing, because the tests only compare its address with the handle an engine holds.
class FakeProposer final : public SpanProposer {
 public:
  std::vector<std::uint64_t> propose_span_ends(std::string_view, std::uint64_t,
                                               std::span<const char32_t>) const override {
    return {};
  }
  std::vector<SpanProposal> propose_candidates(const SpanRequest&) const override { return {}; }
};

DecoderSettings settings_with(DecoderMode mode, std::uint8_t proposer_kind) {
  DecoderSettings s = kLiveSettings;
  s.mode = mode;
  s.proposer_kind = proposer_kind;
  // 17 differs from the 15 that the default engine reports in the last test, so finding it in an
  // engine shows that the limit came from these settings.
  s.legacy_search_limit = 17;
  return s;
}

struct Engines {
  std::shared_ptr<const LegacyData> lexicon = std::make_shared<const LegacyData>();
  std::shared_ptr<const Composer> composer = std::make_shared<const Composer>();
  Transliterator build(const DecoderSettings& s) {
    return Transliterator::create(lexicon, composer, s);
  }
};

// NoContext means the engine has no weighted span context at all; NoProposer means it has one
// whose proposer is null.
enum class Expect { NoContext, NoProposer, StaticTest, Registered };

struct Case {
  DecoderMode mode;
  std::uint8_t proposer_kind;
  Expect slot_empty;
  Expect slot_filled;
};

// Legacy mode gives no context whatever the kind. In the other modes kind 0 leaves the proposer
// null, kind 1 makes a test proposer without looking at the slot, and kind 2 takes what the slot
// holds, which is null while it is empty. Kind 7 behaves like 2.
const Case kCases[] = {
    {DecoderMode::Legacy, 0, Expect::NoContext, Expect::NoContext},
    {DecoderMode::Legacy, 1, Expect::NoContext, Expect::NoContext},
    {DecoderMode::Legacy, 2, Expect::NoContext, Expect::NoContext},
    {DecoderMode::Shadow, 0, Expect::NoProposer, Expect::NoProposer},
    {DecoderMode::Shadow, 1, Expect::StaticTest, Expect::StaticTest},
    {DecoderMode::Shadow, 2, Expect::NoProposer, Expect::Registered},
    {DecoderMode::Wfst, 1, Expect::StaticTest, Expect::StaticTest},
    {DecoderMode::Wfst, 2, Expect::NoProposer, Expect::Registered},
    {DecoderMode::Hybrid, 0, Expect::NoProposer, Expect::NoProposer},
    {DecoderMode::Hybrid, 7, Expect::NoProposer, Expect::Registered},
};

// `registered` is read only for Expect::Registered, so callers checking the empty-slot column can
// pass null. A failed ASSERT leaves this helper but not the test that called it.
void check_engine(const Transliterator& engine, const Engines& parts, const Case& c, Expect expect,
                  const std::shared_ptr<const SpanProposer>& registered) {
  const DecoderSettings s = settings_with(c.mode, c.proposer_kind);
  // The kind is a std::uint8_t, which a stream would print as a character, hence the cast to int.
  SCOPED_TRACE(::testing::Message()
               << decoder_mode_display(c.mode) << " kind " << int(c.proposer_kind));
  EXPECT_EQ(engine.lexicon, parts.lexicon);
  EXPECT_EQ(engine.legacy_lexicon, parts.lexicon);
  EXPECT_EQ(engine.composer, parts.composer);
  EXPECT_EQ(engine.legacy_search_limit, 17u);
  EXPECT_EQ(engine.settings, s);
  // Stops on a mismatch in either direction; the return below then covers rows that rightly have
  // no context, so the dereference is reached only with a value.
  ASSERT_EQ(engine.weighted_span.has_value(), expect != Expect::NoContext);
  if (!engine.weighted_span) return;
  const WeightedSpanContext& context = *engine.weighted_span;
  EXPECT_EQ(context.lexicon, parts.lexicon);
  EXPECT_EQ(context.settings, s);
  ASSERT_NE(context.proposal_cache, nullptr);
  EXPECT_EQ(context.proposal_cache->size(), 0u);
  EXPECT_FALSE(context.proposal_cache->poisoned());
  switch (expect) {
    case Expect::NoProposer:
      EXPECT_EQ(context.proposer, nullptr);
      break;
    case Expect::StaticTest:
      // The cast also gives null for a null proposer, so this fails both for a missing proposer
      // and for one of another type.
      EXPECT_NE(dynamic_cast<const StaticTestProposer*>(context.proposer.get()), nullptr);
      break;
    case Expect::Registered:
      EXPECT_EQ(context.proposer, registered);
      break;
    case Expect::NoContext:
      break;
  }
}

// The slot is process-wide and write-once, so one test walks it from empty to filled.
TEST(TransliteratorCreate, EveryModeAndProposerKindWithTheSlotEmptyThenFilled) {
  Engines parts;
  std::vector<Transliterator> before;
  for (const auto& c : kCases) {
    // These engines must be built before the registration below, and in table order, since
    // before[i] is later checked against kCases[i].
    before.push_back(parts.build(settings_with(c.mode, c.proposer_kind)));
    check_engine(before.back(), parts, c, c.slot_empty, nullptr);
  }
  // Three handles per engine with a context, two without, plus ours.
  long expected_refs = 1;
  // The handles are lexicon, legacy_lexicon and the context's lexicon. With three Legacy rows and
  // seven others this gives 1 + 3 * 2 + 7 * 3 = 28; an engine that copied the data instead of
  // sharing it would lower the count.
  for (const auto& e : before) expected_refs += e.weighted_span ? 3 : 2;
  EXPECT_EQ(parts.lexicon.use_count(), expected_refs);

  auto registered = std::make_shared<const FakeProposer>();
  ASSERT_TRUE(register_global_span_proposer(registered));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    check_engine(parts.build(settings_with(c.mode, c.proposer_kind)), parts, c, c.slot_filled,
                 registered);
    // Engines built before the registration keep what they had.
    check_engine(before[i], parts, c, c.slot_empty, nullptr);
  }

  // Each engine with kind 1 gets its own test proposer.
  auto a = parts.build(settings_with(DecoderMode::Shadow, 1));
  auto b = parts.build(settings_with(DecoderMode::Shadow, 1));
  EXPECT_NE(a.weighted_span->proposer, b.weighted_span->proposer);
}

// with_lock returns true once the callback has run. An exception from the callback reaches the
// caller and marks the cache as poisoned; later calls return false without running theirs, so no
// callback sees a map that was left half changed.
TEST(ProposalCache, ExceptionInsideTheLockPoisonsItForGood) {
  ProposalCache cache;
  EXPECT_TRUE(cache.with_lock([](ProposalMap& map) {
    map[{"abc", "ab", 0, 2}] = {{"\u1780", "ab", kStaticTestSource, 9500}};
  }));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_THROW(cache.with_lock([](ProposalMap&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(cache.poisoned());
  bool ran = false;
  EXPECT_FALSE(cache.with_lock([&](ProposalMap&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ProposalCacheKey, EqualOnlyWhenAllFourFieldsAre) {
  const ProposalCacheKey key{"knhmttv", "ttv", 4, 7};
  ProposalMap map;
  map[key] = {};
  EXPECT_TRUE(map.contains(ProposalCacheKey{"knhmttv", "ttv", 4, 7}));
  // The same span at the same position in another input is a different key, so cached proposals
  // are not shared between inputs.
  EXPECT_FALSE(map.contains(ProposalCacheKey{"xknhmttv", "ttv", 4, 7}));
  EXPECT_FALSE(map.contains(ProposalCacheKey{"knhmttv", "ttv", 5, 8}));
  EXPECT_FALSE(map.contains(ProposalCacheKey{"knhmttv", "TTV", 4, 7}));
}

TEST(DecoderModeDisplay, Names) {
  EXPECT_EQ(decoder_mode_display(DecoderMode::Legacy), "Legacy");
  EXPECT_EQ(decoder_mode_display(DecoderMode::Shadow), "Shadow");
  EXPECT_EQ(decoder_mode_display(DecoderMode::Wfst), "Wfst");
  EXPECT_EQ(decoder_mode_display(DecoderMode::Hybrid), "Hybrid");
}

TEST(SettingsPresets, VisibleRefinerFromSpanProposals) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint8_t proposer_kind;
    std::uint64_t budget;
    DecoderMode mode;
  };
  // Only the exact texts "static-test" and "model" are recognized; both switch the mode to Shadow
  // and raise the budget from 75 to 2000. Another case, a stray space or a leading non-UTF-8 byte
  // falls back to the same result as an unset value.
  const Case cases[] = {
      {std::nullopt, 0, 75, DecoderMode::Hybrid}, {"static-test", 1, 2000, DecoderMode::Shadow},
      {"model", 2, 2000, DecoderMode::Shadow},    {"Model", 0, 75, DecoderMode::Hybrid},
      {"model ", 0, 75, DecoderMode::Hybrid},     {" static-test", 0, 75, DecoderMode::Hybrid},
      {"", 0, 75, DecoderMode::Hybrid},           {"\xFFmodel", 0, 75, DecoderMode::Hybrid},
  };
  for (const auto& c : cases) {
    // Starting from the preset and changing three fields makes the comparison of whole settings
    // also prove that the other fields stay as they were.
    DecoderSettings expected = kVisibleRefinerSettings;
    expected.proposer_kind = c.proposer_kind;
    expected.wfst_budget_ms = c.budget;
    expected.mode = c.mode;
    EXPECT_EQ(visible_refiner_settings_for(c.value), expected) << c.value.value_or("(unset)");
  }

  // The environment belongs to the whole process. Two calls giving 1 and then 2 show that the
  // variable is read on each call, and it is removed before the last check so that the plain
  // preset comes back.
  ASSERT_EQ(setenv("LOTREVAN_SPAN_PROPOSALS", "static-test", 1), 0);
  EXPECT_EQ(visible_refiner_settings().proposer_kind, 1);
  ASSERT_EQ(setenv("LOTREVAN_SPAN_PROPOSALS", "model", 1), 0);
  EXPECT_EQ(visible_refiner_settings().proposer_kind, 2);
  ASSERT_EQ(unsetenv("LOTREVAN_SPAN_PROPOSALS"), 0);
  EXPECT_EQ(visible_refiner_settings(), kVisibleRefinerSettings);
}

TEST(SettingsPresets, RolesDifferWhereTheyShould) {
  EXPECT_EQ(kLiveSettings.mode, DecoderMode::Shadow);
  EXPECT_EQ(kLiveSettings.wfst_budget_ms, 250u);
  EXPECT_EQ(kCommitRefinerSettings.mode, DecoderMode::Hybrid);
  EXPECT_EQ(kCommitRefinerSettings.wfst_budget_ms, 150u);
  // Patching two fields and comparing whole settings shows that budget and mode are the only
  // differences. So the visible refiner shares the live preset's weights, with 0 in third place,
  // while the commit refiner shares the phase A weights, which are all 1.
  DecoderSettings live_like_visible = kLiveSettings;
  live_like_visible.wfst_budget_ms = 75;
  live_like_visible.mode = DecoderMode::Hybrid;
  EXPECT_EQ(live_like_visible, kVisibleRefinerSettings);
  DecoderSettings phase_a_like_commit = kPhaseASettings;
  phase_a_like_commit.wfst_budget_ms = 150;
  phase_a_like_commit.mode = DecoderMode::Hybrid;
  EXPECT_EQ(phase_a_like_commit, kCommitRefinerSettings);
  EXPECT_EQ(kPhaseASettings.mode, DecoderMode::Legacy);
  EXPECT_EQ(kPhaseASettings.weights, (std::array<std::int32_t, 5>{1, 1, 1, 1, 1}));
  EXPECT_EQ(kLiveSettings.weights, (std::array<std::int32_t, 5>{1, 1, 0, 1, 1}));
}

TEST(TransliteratorFromDefaultPhaseAData, LegacyEngineOverTheBuiltInData) {
  if (builtin_dictionary_image().empty()) GTEST_SKIP() << "built-in data not generated";
  auto engine = Transliterator::from_default_phase_a_data();
  // The message is evaluated only when the assertion fails, so error() is not called on an engine
  // that was built.
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ(engine->settings, kPhaseASettings);
  EXPECT_FALSE(engine->weighted_span);
  EXPECT_EQ(engine->lexicon, engine->legacy_lexicon);
  EXPECT_EQ(engine->legacy_search_limit, 15u);
  EXPECT_FALSE(engine->lexicon->compiled_entries.empty());
}

}  // namespace
}  // namespace lotrevan
