/*
 * Checks the log at three levels: filter text parsed into directives, single lines formatted from
 * given values, and events sent through the installed log into a sink that keeps them. The first
 * two work on their arguments alone and need no installation. The last depends on process-wide
 * state: installation succeeds once, so its check that nothing passes beforehand has to come
 * first, and a later test could not install a filter of its own.
 */
#include "common/src/structured_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lotrevan {
namespace {

TEST(LogFilter, ParsesDirectivesStrictly) {
  struct Probe {
    LogLevel level;
    const char* target;
    bool passes;
  };
  struct Case {
    const char* text;
    bool parses;
    std::vector<Probe> probes;
  };
  // "off" silences even Error where its target is the longest match, and a target that no
  // directive covers, such as "other", gets nothing. In "info, debug" the space after the comma is
  // ignored and Debug passes although info came first. Rows that must not parse carry no probes,
  // as there is no filter to ask.
  const Case cases[] = {
      {"warn",
       true,
       {{LogLevel::Warn, "a", true}, {LogLevel::Error, "a", true}, {LogLevel::Info, "a", false}}},
      {"DEBUG", true, {{LogLevel::Debug, "x::y", true}, {LogLevel::Trace, "x::y", false}}},
      // An empty filter lets nothing through, not even errors.
      {"", true, {{LogLevel::Error, "a", false}}},
      {",,", true, {{LogLevel::Error, "a", false}}},
      {"off", true, {{LogLevel::Error, "a", false}}},
      // The longest matching target decides; a bare level covers the rest.
      {"warn,lotrevan::neural=trace",
       true,
       {{LogLevel::Trace, "lotrevan::neural::model", true},
        {LogLevel::Info, "lotrevan::bridge", false},
        {LogLevel::Warn, "lotrevan::bridge", true}}},
      {"lotrevan=debug,lotrevan::neural=off",
       true,
       {{LogLevel::Error, "lotrevan::neural", false},
        {LogLevel::Debug, "lotrevan::session", true},
        {LogLevel::Error, "other", false}}},
      // A target alone enables every level for it.
      {"lotrevan::neural", true, {{LogLevel::Trace, "lotrevan::neural", true}}},
      {"info, debug", true, {{LogLevel::Debug, "a", true}}},
      {"a=verbose", false, {}},
      {"warn,a=", false, {}},
      {"=warn", false, {}},
      {"a b", false, {}},
      {"a=b=c", false, {}},
      {"a[span]=warn", false, {}},
  };
  for (const auto& c : cases) {
    const auto filter = parse_log_filter(c.text);
    // Ends the test on a mismatch, before a probe could dereference an empty optional.
    ASSERT_EQ(filter.has_value(), c.parses) << c.text;
    for (const auto& p : c.probes) {
      EXPECT_EQ(filter->enabled(p.level, p.target), p.passes)
          << c.text << " " << log_level_name(p.level) << " " << p.target;
    }
  }
}

TEST(LogFilter, DefaultPassesWarnAndError) {
  const LogFilter f = default_log_filter();
  EXPECT_TRUE(f.enabled(LogLevel::Error, "lotrevan::neural"));
  EXPECT_TRUE(f.enabled(LogLevel::Warn, "lotrevan::neural"));
  EXPECT_FALSE(f.enabled(LogLevel::Info, "lotrevan::neural"));
  EXPECT_FALSE(f.enabled(LogLevel::Debug, "lotrevan::neural"));
}

TEST(LogLine, PlainLayout) {
  // 2026-12-19T10:01:02.000345Z
  const std::int64_t micros = 1797674462000345;
  // The text field is quoted, with its quote mark and line feed escaped, so the event stays on one
  // line; the display field is written raw.
  const std::vector<LogField> fields = {log_text("path", "/m\"x\n"), log_display("ms", "12")};
  EXPECT_EQ(
      format_log_line(micros, LogLevel::Warn, {}, "lotrevan::neural", "load failed", fields, false),
      "2026-12-19T10:01:02.000345Z  WARN lotrevan::neural: load failed "
      "path=\"/m\\\"x\\n\" ms=12\n");

  // Spans are joined with colons; encode has no fields and so gets no braces.
  const std::vector<LogSpanRecord> spans = {{"propose", {log_display("span", "3")}},
                                            {"encode", {}}};
  EXPECT_EQ(format_log_line(micros, LogLevel::Trace, spans, "t", "step", {}, false),
            "2026-12-19T10:01:02.000345Z TRACE propose{span=3}:encode: t: step\n");
  // An empty message leaves no gap: one space separates the target's colon from the fields.
  EXPECT_EQ(format_log_line(micros, LogLevel::Error, {}, "t", "", fields, false),
            "2026-12-19T10:01:02.000345Z ERROR t: path=\"/m\\\"x\\n\" ms=12\n");
}

TEST(LogLine, ColourWrapsPartsInEscapes) {
  // The padding space of " WARN" lies inside the colour codes, target and colon are dimmed
  // separately, and the message stays plain.
  const std::string line = format_log_line(0, LogLevel::Warn, {}, "t", "m", {}, true);
  EXPECT_EQ(line,
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
}

std::vector<std::string>& captured() {
  // LogSink is a plain function pointer and cannot carry state, so the captured lines live in a
  // static.
  static std::vector<std::string> lines;
  return lines;
}

void capture(std::string_view line) { captured().emplace_back(line); }

TEST(StructuredLog, InstalledFilterAndSpans) {
  EXPECT_FALSE(log_enabled(LogLevel::Error, "x"));  // nothing before install
  ASSERT_TRUE(install_structured_log(*parse_log_filter("warn,deep=trace"), false, capture));
  EXPECT_FALSE(install_structured_log(default_log_filter(), true, capture));

  log_event(LogLevel::Info, "shallow", "dropped");
  log_event(LogLevel::Warn, "shallow", "kept", {log_display("n", "1")});
  {
    // Target "shallow" falls under warn, so this Trace span is rejected and does not appear in the
    // lines below.
    LogSpan hidden(LogLevel::Trace, "shallow", "hidden");
    LogSpan outer(LogLevel::Trace, "deep", "outer", {log_display("k", "v")});
    {
      LogSpan inner(LogLevel::Trace, "deep", "inner");
      log_event(LogLevel::Debug, "deep", "inside");
    }
    // inner has been destroyed by now, so only outer is left in the context.
    log_event(LogLevel::Debug, "deep", "after inner");
  }
  log_event(LogLevel::Error, "deep", "outside");

  // Of the five events, just the Info one on "shallow" is filtered out.
  ASSERT_EQ(captured().size(), 4u);
  // The timestamp takes 27 characters and the space after it one, hence 28.
  auto tail = [](const std::string& line) { return line.substr(28); };  // past the timestamp
  EXPECT_EQ(tail(captured()[0]), " WARN shallow: kept n=1\n");
  EXPECT_EQ(tail(captured()[1]), "DEBUG outer{k=v}:inner: deep: inside\n");
  EXPECT_EQ(tail(captured()[2]), "DEBUG outer{k=v}: deep: after inner\n");
  EXPECT_EQ(tail(captured()[3]), "ERROR deep: outside\n");
}

}  // namespace
}  // namespace lotrevan
