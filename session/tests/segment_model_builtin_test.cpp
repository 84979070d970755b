// The segment model over the built-in data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "session/src/segment_model.h"
#include "session/src/session.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Decodes roman input through a session on the engine for the "live" role and checks the resulting
// segments and candidates. One eager-mode session is created before the first test and deleted
// after the last, so the tests share its state. Each test therefore sets raw_input and calls
// refresh_after_input_change before it reads the preview or the lists.
class BuiltinSegmentModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto engine = engine_for_role("live");
    ASSERT_TRUE(engine.has_value()) << engine.error();
    SessionBundle bundle;
    bundle.live = std::move(*engine);
    bundle.preview_mode = PreviewMode::Eager;
    session_ = new Session(Session::create(std::move(bundle)));
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static Session* session_;
};

Session* BuiltinSegmentModel::session_ = nullptr;

TEST_F(BuiltinSegmentModel, TwoWordsGiveAPreviewOfThoseWords) {
  Session& session = *session_;
  session.raw_input = "knhomsrolanh";
  session.refresh_after_input_change();
  ASSERT_TRUE(session.preview);
  ASSERT_EQ(session.preview->segments.size(), 2u);
  const auto& segments = session.preview->segments;
  EXPECT_EQ(segments[0].piece, "knhom");
  EXPECT_EQ(segments[1].piece, "srolanh");
  EXPECT_EQ(segments[0].alternatives.at(0), "\u1781\u17D2\u1789\u17BB\u17C6");
  EXPECT_EQ(segments[1].alternatives.at(0), "\u179F\u17D2\u179A\u179B\u17B6\u1789\u17CB");
  // Offsets are half-open and continue from the previous piece: knhom covers 0 to 5, and the seven
  // letters of srolanh take the range to 12.
  EXPECT_EQ(segments[1].start, 5u);
  EXPECT_EQ(segments[1].end, 12u);
}

TEST_F(BuiltinSegmentModel, PunctuationStillDecodes) {
  Session& session = *session_;
  session.raw_input = ".";
  session.refresh_after_input_change();
  // The size check must stop the test here, because the next check builds an iterator at begin() +
  // 5.
  ASSERT_GE(session.candidates.size(), 5u);
  EXPECT_THAT(std::vector(session.candidates.begin(), session.candidates.begin() + 5),
              ElementsAre("\u17D4", "\u17D5", ".", "?", "!"));
  EXPECT_FALSE(session.preview);
  // Without this check an empty list would skip the loop and the hint check would pass untested.
  ASSERT_FALSE(session.phrase_candidates.empty());
  for (const auto& phrase : session.phrase_candidates) {
    for (const auto& segment : phrase.segments) EXPECT_THAT(segment.roman_hints, IsEmpty());
  }
}

}  // namespace
}  // namespace lotrevan
