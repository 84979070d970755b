/*
 * Checks how two environment variables shape logging: NO_COLOR decides on colour, LOTREVAN_LOG on
 * the levels that pass for a target. Both are state of the whole process, so each test sets its
 * variable before every call that reads it and unsets it at the end.
 */
#include "bridge/src/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lotrevan {
namespace {

// An absent value removes the variable, which differs from setting it empty: for the filter, unset
// lets warnings pass and empty lets nothing pass.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(BridgeLog, ColourFollowsNoColor) {
  struct Case {
    std::optional<std::string> no_color;
    bool colour;
  };
  // Any non-empty UTF-8 value turns colour off, so "0" works like "1", while a value that is not
  // UTF-8 counts as unset.
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"\xff", true}};
  for (const auto& c : cases) {
    set_env("NO_COLOR", c.no_color);
    EXPECT_EQ(log_colour_from_env(), c.colour) << (c.no_color ? *c.no_color : "unset");
  }
  ::unsetenv("NO_COLOR");
}

TEST(BridgeLog, FilterFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool warn_passes;
    bool debug_passes;
  };
  // The checks below ask about lotrevan::neural::provider, so the last case shows that a directive
  // for lotrevan::neural also covers targets beneath it.
  const Case cases[] = {
      {std::nullopt, true, false},
      {"debug", true, true},
      {"", false, false},                          // no directives: nothing at all
      {"lotrevan::neural=nonsense", true, false},  // unparsable: "warn", silently
      {"\xff", true, false},
      {"error", false, false},
      {"lotrevan::neural=debug", true, true},
  };
  for (const auto& c : cases) {
    set_env("LOTREVAN_LOG", c.value);
    const LogFilter filter = log_filter_from_env();
    const char* shown = c.value ? c.value->c_str() : "unset";
    EXPECT_EQ(filter.enabled(LogLevel::Warn, "lotrevan::neural::provider"), c.warn_passes) << shown;
    EXPECT_EQ(filter.enabled(LogLevel::Debug, "lotrevan::neural::provider"), c.debug_passes)
        << shown;
  }
  ::unsetenv("LOTREVAN_LOG");
}

}  // namespace
}  // namespace lotrevan
