/*
 * Runs the background build on the built-in data, once with a damaged table and once through the
 * thread's own entry function. Both tests read the progress lines as well as the result, so they
 * fix how far the build gets and in which order. The second also checks that the engines share one
 * lexicon and let go of it together.
 */
#include "bridge/src/warmup.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <vector>

#include "bridge/tests/stderr_capture.h"
#include "core/src/roman_lookup/builtin_data.h"

namespace lotrevan {
namespace {

TEST(Warmup, DamagedNextWordBlobStopsTheBuildWithTheReadersMessage) {
  const ByteView nws = builtin_next_word_stats();
  std::vector<std::byte> damaged(nws.begin(), nws.end());
  // One byte too many leaves the real content intact, so only the reader's check for leftover
  // bytes can fail.
  damaged.push_back(std::byte{0});
  StderrCapture capture;
  auto built = build_full_engine_from(builtin_compiled_lexicon(), damaged,
                                      builtin_dictionary_image(), std::nullopt);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), LexiconDataError::parse("compiled next-word stats has trailing bytes"));
  const auto lines = capture.lines();
  // Two lines mean that the build stopped right after the lexicon was parsed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ibus-startup] full_shared_data.start");
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(R"(\[ibus-startup\] full_shared_data\.parse_lexicon\.end elapsed_ms=\d+\.\d\d)")))
      << lines[1];
}

TEST(Warmup, ThreadBodySendsOneEngineSetOverOneLexicon) {
  ::unsetenv("LOTREVAN_SPAN_PROPOSALS");
  WarmupSender sender;
  // The future has to be taken before the sender is moved away.
  WarmupReceiver receiver = sender.get_future();
  std::vector<std::string> lines;
  {
    // The inner scope gives standard error back before the checks run.
    StderrCapture capture;
    warmup_thread_main(std::move(sender));
    lines = capture.lines();
  }
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines.front(), "[ibus-startup] full_warmup.start");
  EXPECT_EQ(lines[1], "[ibus-startup] full_shared_data.start");
  EXPECT_EQ(lines[17],
            "[ibus-startup] full_visible_refiner.start span_provider_active=false "
            "LOTREVAN_SPAN_PROPOSALS=None");
  EXPECT_TRUE(lines.back().starts_with("[ibus-startup] full_warmup.end elapsed_ms="));
  for (const auto& line : lines) {
    if (auto at = line.find("elapsed_ms="); at != std::string::npos) {
      // "elapsed_ms=" is 11 characters long; the match covers the rest of the line, so the time
      // must come last, with two decimals.
      EXPECT_TRUE(std::regex_match(line.substr(at + 11), std::regex(R"(\d+\.\d\d)"))) << line;
    }
  }

  WarmupResult result = receiver.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // A weak pointer does not keep the lexicon alive, so it can tell when the last engine has gone.
  std::weak_ptr<const LegacyData> lexicon = result->live.lexicon;
  EXPECT_EQ(result->visible_refiner.lexicon, result->live.lexicon);
  EXPECT_EQ(result->commit_refiner.lexicon, result->live.lexicon);
  EXPECT_EQ(result->commit_refiner.composer, result->live.composer);
  EXPECT_EQ(result->live.settings.mode, DecoderMode::Shadow);
  EXPECT_EQ(result->visible_refiner.settings.mode, DecoderMode::Hybrid);
  EXPECT_EQ(result->commit_refiner.settings.mode, DecoderMode::Hybrid);
  // Nothing but the engines keeps the shared data alive.
  result = WarmupResult(std::unexpect, "dropped");
  EXPECT_TRUE(lexicon.expired());
}

}  // namespace
}  // namespace lotrevan
