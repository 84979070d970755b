#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

// Levels of the structured log, least severe first.
enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view log_level_name(LogLevel level);

// One named field of an event or a span. A text field is written in quotes with
// escapes (its debug form); a display field is written as it is.
struct LogField {
  enum class Kind : std::uint8_t { Text, Display };
  std::string_view name;
  std::string value;
  Kind kind = Kind::Display;
};

inline LogField log_text(std::string_view name, std::string_view value) {
  return {name, std::string(value), LogField::Kind::Text};
}
inline LogField log_display(std::string_view name, std::string value) {
  return {name, std::move(value), LogField::Kind::Display};
}

// Which events pass: comma-separated directives, each a level name, a target, or
// a target, "=" and a level. The directive with the longest target that prefixes
// the event's target decides (a level alone matches every target); with no
// matching directive nothing passes, so an empty filter lets nothing through.
struct LogFilter {
  struct Directive {
    std::string target;  // empty: every target
    // The most verbose level let through; none: "off".
    std::optional<LogLevel> level;
  };
  std::vector<Directive> directives;

  bool enabled(LogLevel level, std::string_view target) const;
};

// Strict parse; nothing when any directive does not parse. Empty items between
// commas are skipped. Level names are matched without regard to letter case.
std::optional<LogFilter> parse_log_filter(std::string_view text);

// The filter "warn": WARN and ERROR for every target.
LogFilter default_log_filter();

// Where formatted lines go; the default writes to standard error under its lock.
using LogSink = void (*)(std::string_view line);

// Installs the process-wide log once; later calls change nothing and return false.
// Call it before any other thread logs.
bool install_structured_log(LogFilter filter, bool colour, LogSink sink = nullptr);

// Whether an event of this level and target would be written (false before the
// log is installed). Lets callers skip building fields nobody reads.
bool log_enabled(LogLevel level, std::string_view target);

// Writes one event as one line, when the filter lets it through.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields);

// A span around a piece of work on the current thread: while it lives, events of
// this thread carry its name and fields in their context. A span the filter
// rejects is left out of the context. Spans nest in the order they are made.
class LogSpan {
 public:
  LogSpan(LogLevel level, std::string_view target, std::string_view name,
          std::initializer_list<LogField> fields = {});
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;

 private:
  bool entered_ = false;
};

// The span context as the formatter sees it.
struct LogSpanRecord {
  std::string name;
  std::vector<LogField> fields;
};

// One formatted line with its line feed: the time (microseconds since the Unix
// epoch, written as RFC 3339 UTC with six fractional digits), the level right-aligned
// in five characters, the spans outermost first, the target, the message and fields.
std::string format_log_line(std::int64_t unix_micros, LogLevel level,
                            std::span<const LogSpanRecord> spans, std::string_view target,
                            std::string_view message, std::span<const LogField> fields,
                            bool colour);

}  // namespace lotrevan
