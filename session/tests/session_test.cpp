/*
 * Follows a session through three events: creation from a bundle, the end of a composition, and
 * the exchange of its engines. The tests write composition fields directly instead of typing keys,
 * trigger one event and then compare the fields one by one. Starting values mostly differ from the
 * reset state, so a field that was dropped or wrongly cleared shows up. The upgrade test also
 * holds a refinement job across the exchange, because a job shares ownership of the engine it was
 * made with.
 */
#include "session/src/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/src/decoder/settings_presets.h"
#include "core/tests/decoder_fixture.h"
#include "session/src/commit_split.h"

namespace lotrevan {
namespace {

class SessionLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = testing_fixture::make_decoder_fixture({{"sok", "\u179F\u17BB\u1781", 100}});
  }
  // Copies the live preset and changes just the mode, so the tests can tell engines apart by
  // settings.mode. SetUp must have built the fixture first, since the lexicon and composer come
  // from it.
  Transliterator engine(DecoderMode mode = DecoderMode::Shadow) {
    DecoderSettings settings = kLiveSettings;
    settings.mode = mode;
    return Transliterator::create(fixture->lexicon, fixture->composer, settings);
  }
  // The refiners get Hybrid and the live engine Shadow, so a refiner that ended up in the live
  // slot, or the reverse, would show the wrong mode.
  Session full_session(PreviewMode mode) {
    SessionBundle bundle;
    bundle.history = {{"x", 2}};
    bundle.page_size = 7;
    bundle.preview_mode = mode;
    bundle.visible_refiner = engine(DecoderMode::Hybrid);
    bundle.commit_refiner = engine(DecoderMode::Hybrid);
    bundle.live = engine();
    bundle.input_mode = InputMode::Nida;
    return Session::create(std::move(bundle));
  }
  // A composition with every field of it set.
  static void compose(Session& session) {
    // The values need not fit together: phrase index 1 is past the single phrase candidate. Both
    // indexes are 1 so that a reset to 0 can be seen.
    session.raw_input = "sok";
    session.candidates = {"a", "b"};
    session.phrase_candidates = {PhraseCandidate{"a", {}, false, true}};
    session.preview = SegmentedPreview{"sok", {PreviewSegment{"sok", {"a"}, 0, 3, 0}}, 0};
    session.segment_edit = SegmentEditState{PreviewSegment{"sok", {"a"}, 0, 3, 0}, 0, true};
    session.refined_pieces = std::vector<std::string>{"a"};
    session.selected_index = 1;
    session.selected_phrase_index = 1;
    session.selection_moved = true;
  }
  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
};

TEST_F(SessionLifecycle, CreateTakesTheBundle) {
  const Session session = full_session(PreviewMode::Deferred);
  EXPECT_TRUE(session.enabled);
  EXPECT_FALSE(session.focused);
  EXPECT_EQ(session.input_mode, InputMode::Nida);
  EXPECT_EQ(session.preview_mode, PreviewMode::Deferred);
  EXPECT_EQ(session.page_size, 7u);
  EXPECT_EQ(session.history, (UserHistory{{"x", 2}}));
  EXPECT_EQ(session.cursor_location, (CursorLocation{0, 0, 0, 0}));
  EXPECT_TRUE(session.raw_input.empty());
  EXPECT_TRUE(session.candidates.empty());
  EXPECT_TRUE(session.phrase_candidates.empty());
  EXPECT_FALSE(session.preview);
  EXPECT_FALSE(session.segment_edit);
  EXPECT_FALSE(session.refined_pieces);
  EXPECT_EQ(session.selected_index, 0u);
  EXPECT_EQ(session.selected_phrase_index, 0u);
  EXPECT_FALSE(session.selection_moved);
  ASSERT_TRUE(session.visible_refiner);
  EXPECT_EQ(session.visible_refiner->settings.mode, DecoderMode::Hybrid);
  ASSERT_TRUE(session.commit_refiner);
  EXPECT_EQ(session.live.settings.mode, DecoderMode::Shadow);

  // A bundle with nothing but a live engine is enough to create a session. The refiners stay null
  // and the preview mode stays Off.
  SessionBundle first_phase;
  first_phase.live = engine(DecoderMode::Legacy);
  const Session bare = Session::create(std::move(first_phase));
  EXPECT_FALSE(bare.visible_refiner);
  EXPECT_FALSE(bare.commit_refiner);
  EXPECT_EQ(bare.preview_mode, PreviewMode::Off);
}

TEST_F(SessionLifecycle, ClearEndsOnlyTheComposition) {
  Session session = full_session(PreviewMode::Eager);
  session.focused = true;
  session.enabled = false;
  session.cursor_location = {1, -2, 3, 4};
  compose(session);
  session.clear_composition();
  EXPECT_TRUE(session.raw_input.empty());
  EXPECT_TRUE(session.candidates.empty());
  EXPECT_TRUE(session.phrase_candidates.empty());
  EXPECT_FALSE(session.preview);
  EXPECT_FALSE(session.segment_edit);
  EXPECT_FALSE(session.refined_pieces);
  EXPECT_EQ(session.selected_index, 0u);
  EXPECT_EQ(session.selected_phrase_index, 0u);
  EXPECT_FALSE(session.selection_moved);
  // From here on the checks cover state that outlives a composition. It was set to non-default
  // values before the clear, so a clear that reset too much would fail here.
  EXPECT_TRUE(session.focused);
  EXPECT_FALSE(session.enabled);
  EXPECT_EQ(session.cursor_location, (CursorLocation{1, -2, 3, 4}));
  EXPECT_EQ(session.input_mode, InputMode::Nida);
  EXPECT_EQ(session.history, (UserHistory{{"x", 2}}));
  EXPECT_EQ(session.page_size, 7u);
  EXPECT_TRUE(session.visible_refiner && session.commit_refiner);
}

TEST_F(SessionLifecycle, UpgradeKeepsTheCompositionAndOnlyOffDropsThePreview) {
  for (PreviewMode mode : {PreviewMode::Off, PreviewMode::Deferred, PreviewMode::Eager}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Session session = full_session(PreviewMode::Eager);
    session.raw_input = "sok";
    // Made before the upgrade, so the job takes its reference to the refiner that is about to be
    // replaced.
    const auto job = session.make_refinement_job("sok");
    ASSERT_TRUE(job);
    compose(session);
    // A raw pointer serves the identity check below without adding an owner, which would spoil the
    // expected use count of 1.
    const Transliterator* old_refiner = session.visible_refiner.get();

    // The arguments run live engine, visible refiner, commit refiner, preview mode. Passing
    // nullopt removes the refiner in that slot; it does not mean "keep the present one".
    session.apply_upgrade(engine(DecoderMode::Wfst), engine(DecoderMode::Shadow), std::nullopt,
                          mode);
    EXPECT_EQ(session.live.settings.mode, DecoderMode::Wfst);
    ASSERT_TRUE(session.visible_refiner);
    EXPECT_EQ(session.visible_refiner->settings.mode, DecoderMode::Shadow);
    EXPECT_FALSE(session.commit_refiner);
    EXPECT_EQ(session.preview_mode, mode);
    // The session starts as Eager, so the Deferred round shows that a change of mode alone does
    // not drop the preview.
    EXPECT_EQ(session.preview.has_value(), mode != PreviewMode::Off);
    // The rest of the composition is not touched or decoded again.
    EXPECT_TRUE(session.segment_edit);
    EXPECT_EQ(session.candidates, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(session.phrase_candidates.size(), 1u);
    EXPECT_EQ(session.selected_index, 1u);
    EXPECT_TRUE(session.selection_moved);
    // A worker's job still holds the engine it was given.
    EXPECT_EQ(job->refiner.get(), old_refiner);
    EXPECT_EQ(job->refiner->settings.mode, DecoderMode::Hybrid);
    // A count of 1 means the session has let go of the old refiner, which now lives exactly as
    // long as the job.
    EXPECT_EQ(job->refiner.use_count(), 1);

    // The opposite pattern of nullopt shows that each refiner slot is filled or emptied on its
    // own.
    session.apply_upgrade(engine(), std::nullopt, engine(), mode);
    EXPECT_FALSE(session.visible_refiner);
    EXPECT_TRUE(session.commit_refiner);
  }
}

}  // namespace
}  // namespace lotrevan
