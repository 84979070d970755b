// Runs every session/tests/scenarios/*.txt over the built-in data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/data/build/command_io.h"
#include "tools/data/inspect/keys_command.h"

namespace lotrevan {
namespace {

// Collects the scenario files in sorted order, because directory_iterator promises no order and
// failures should come in the same sequence on each run. The path is relative, so the tests must
// start in the directory that contains session/.
std::vector<std::filesystem::path> scenario_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator("session/tests/scenarios")) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Scenarios, EveryScenarioPasses) {
  const auto files = scenario_files();
  // Without this, an empty directory would let the test pass with nothing run.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto text = read_whole_file(file.string());
    ASSERT_TRUE(text.has_value()) << text.error();
    const ScenarioOutcome outcome = run_scenario(*text, file.filename().string(), nullptr);
    EXPECT_TRUE(outcome.passed) << outcome.failure;
    // A script with no expect line would pass while checking nothing.
    EXPECT_GT(outcome.checks, 0u);
  }
}

TEST(Scenarios, MismatchNamesItsLine) {
  const ScenarioOutcome outcome = run_scenario(
      "engine phase-a\n# typing\ntype ka\nexpect raw ka\nexpect raw kb\n", "inline", nullptr);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.checks, 1u);
  EXPECT_EQ(outcome.failure, "inline:5: expected raw \"kb\", got \"ka\"");
  EXPECT_FALSE(run_scenario("type <Nope>\n", "inline", nullptr).passed);
  EXPECT_FALSE(run_scenario("expect weather fine\n", "inline", nullptr).passed);
}

TEST(KeyScript, PlainCharactersAndNamedKeys) {
  const auto keys = parse_key_script("aB\"<space><S-a><G-C-e><<><greater><R-Caps_Lock> ");
  ASSERT_TRUE(keys.has_value()) << keys.error();
  // Characters that need Shift carry 0x1 by themselves. Prefixes add their bits: G and C give 0x80
  // + 0x4 = 0x84, and R gives the release bit 0x40000000.
  const std::vector<KeyStroke> expected = {
      {'a', 30, 0, "a"},
      {'B', 48, 0x1, "B"},
      {'"', 4, 0x1, "\""},
      {0x20, 57, 0, "<space>"},
      {'a', 30, 0x1, "<S-a>"},
      {'e', 18, 0x84, "<G-C-e>"},
      {'<', 51, 0x1, "<<>"},
      {'>', 52, 0x1, "<greater>"},
      {0xFFE5, 58, 0x40000000, "<R-Caps_Lock>"},
      {0x20, 57, 0, " "},
  };
  EXPECT_EQ(*keys, expected);
  // Rejected are an unclosed name, an unknown prefix and a non-ASCII character.
  EXPECT_FALSE(parse_key_script("ab<Tab").has_value());
  EXPECT_FALSE(parse_key_script("<X-a>").has_value());
  EXPECT_FALSE(parse_key_script("\xE1\x9E\x80").has_value());
}

}  // namespace
}  // namespace lotrevan
