/*
 * Runs parse_bridge_options over argument lists and compares either the complete options or the
 * error value. The parser skips arguments it does not know, but a bad input mode fails the whole
 * parse and returns the offending text.
 */
#include "bridge/src/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lotrevan {
namespace {

TEST(BridgeOptions, ParsesEveryForm) {
  struct Case {
    std::vector<std::string> args;
    BridgeOptions expected;
  };
  // Expected values name just the fields that differ from the defaults. Roman is the default mode,
  // so nida followed by roman equals an empty expectation.
  const Case cases[] = {
      {{}, {}},
      {{"--initial-input-mode=nida"}, {.initial_input_mode = InputMode::Nida}},
      {{"--initial-input-mode", "nida"}, {.initial_input_mode = InputMode::Nida}},
      // The last valid value wins; a trailing option without value is ignored.
      {{"--initial-input-mode=nida", "--initial-input-mode=roman"}, {}},
      {{"--initial-input-mode=nida", "--initial-input-mode"},
       {.initial_input_mode = InputMode::Nida}},
      {{"--synchronous-full-startup", "--disable-full-warmup", "--deferred-segmented-preview",
        "--disable-full-warmup"},
       {.synchronous_full_startup = true,
        .disable_full_warmup = true,
        .deferred_segmented_preview = true}},
      // Unknown, differently cased and non-UTF-8 arguments are ignored.
      {{"--bogus", "--Disable-full-warmup", "\xff\xfe", "nida", "--initial-input-mode-x=nida"}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_options(c.args);
    // The assertion ends the test before the dereference below, which needs a value.
    ASSERT_TRUE(parsed.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(*parsed, c.expected) << testing::PrintToString(c.args);
  }
}

TEST(BridgeOptions, FirstInvalidInputModeIsTheError) {
  struct Case {
    std::vector<std::string> args;
    std::string value;
  };
  // The two-argument form takes the next argument as its value even if that looks like an option.
  // A valid mode before or after a bad one does not hide it. In the last case E1 9E is the start
  // of a valid sequence and becomes one U+FFFD, while 80 cannot follow F0, so those two bytes
  // become one each.
  const Case cases[] = {
      {{"--initial-input-mode=Roman"}, "Roman"},
      {{"--initial-input-mode", "char_pick"}, "char_pick"},
      {{"--initial-input-mode="}, ""},
      {{"--initial-input-mode", "--disable-full-warmup"}, "--disable-full-warmup"},
      {{"--initial-input-mode=x", "--initial-input-mode=nida"}, "x"},
      {{"--initial-input-mode=nida", "--initial-input-mode=y", "--initial-input-mode=z"}, "y"},
      // Shown with one U+FFFD per maximal invalid subsequence.
      {{"--initial-input-mode", "r\xffm"}, "r\xEF\xBF\xBDm"},
      {{"--initial-input-mode",
        "\xE1\x9E"
        "a\xF0\x80"},
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_options(c.args);
    ASSERT_FALSE(parsed.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.value);
  }
}

}  // namespace
}  // namespace lotrevan
