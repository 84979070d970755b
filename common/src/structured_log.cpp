/*
 * Filters log events by level and target, formats each accepted one as a single line of text and
 * hands it to a sink. The settings are installed once and then only read, through an atomic
 * pointer, so logging takes no lock here; until then events are dropped. Open spans sit on a stack
 * of their own thread, and every line that thread emits names them from the outermost in.
 * parse_log_filter builds the directives that LogFilter::enabled later searches for each event and
 * span.
 */
#include "common/src/structured_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/src/debug_form.h"
#include "common/src/stderr_lock.h"

namespace lotrevan {
namespace {

// Not changed once published, since threads read it without a lock. A null sink means standard
// error.
struct InstalledLog {
  LogFilter filter;
  bool colour = false;
  LogSink sink = nullptr;
};

// Null until installation. The release store pairs with the acquire loads, so a thread that sees
// the pointer also sees the finished filter behind it.
std::atomic<const InstalledLog*> g_log{nullptr};

thread_local std::vector<LogSpanRecord> t_spans;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "\x1b[35m";
    case LogLevel::Debug:
      return "\x1b[34m";
    case LogLevel::Info:
      return "\x1b[32m";
    case LogLevel::Warn:
      return "\x1b[33m";
    case LogLevel::Error:
      return "\x1b[31m";
  }
  return "";
}

// Each piece carries its own reset, so a style never runs into the next piece; without colour only
// the text is written.
void styled(std::string& out, bool colour, std::string_view style, std::string_view text) {
  if (colour) out += style;
  out += text;
  if (colour) out += kReset;
}

// A level name or its number; `off` is set for "off". False when it is neither.
bool parse_level(std::string_view text, std::optional<LogLevel>& out) {
  // Lower-cases ASCII only, whatever the locale, so "WARN" and "Warn" both match.
  std::string l;
  for (char c : text) l.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  struct Name {
    std::string_view word;
    std::string_view digit;
    int level;  // -1: off
  };
  // The last number is cast to LogLevel, so it must follow the enum's order, in which severity
  // rises. The digits a user types run the other way: "1" gives error, which is 4 here.
  static constexpr Name kNames[] = {{"off", "0", -1}, {"error", "1", 4}, {"warn", "2", 3},
                                    {"info", "3", 2}, {"debug", "4", 1}, {"trace", "5", 0}};
  for (const auto& n : kNames) {
    if (l == n.word || l == n.digit) {
      out = n.level < 0 ? std::nullopt : std::optional<LogLevel>(static_cast<LogLevel>(n.level));
      return true;
    }
  }
  return false;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_target_char(c)) return false;
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void append_fields(std::string& out, std::span<const LogField> fields, bool colour,
                   bool leading_blank) {
  // Starting as not first puts a blank before the first field too, which parts it from a message;
  // inside span braces none is wanted.
  bool first = !leading_blank;
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    styled(out, colour, kItalic, f.name);
    styled(out, colour, kDim, "=");
    if (f.kind == LogField::Kind::Text) {
      out += debug_text(f.value);
    } else {
      out += f.value;
    }
  }
}

void write_to_stderr(std::string_view line) { write_stderr_line(line); }

// Reads the calling thread's spans, so it must run on the thread that logged the event.
void emit(const InstalledLog& log, LogLevel level, std::string_view target,
          std::string_view message, std::span<const LogField> fields) {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::string line =
      format_log_line(micros, level, t_spans, target, message, fields, log.colour);
  (log.sink ? log.sink : write_to_stderr)(line);
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "";
}

// With "warn,net=debug", target "net::tcp" matches both directives and takes debug, the longer
// one, while "db" matches only the empty target and takes warn.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!target.starts_with(d.target)) continue;
    // Longest target wins; of equal ones the later.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // A directive without a level means off, so "net=off" silences net even when a shorter directive
  // would let it through. A target that nothing matches is disabled as well.
  if (best == nullptr || !best->level) return false;
  return level >= *best->level;
}

// One bad item refuses the whole text, while empty items are skipped, so "a,,b" is accepted. Empty
// text yields a filter without directives, which enables nothing.
std::optional<LogFilter> parse_log_filter(std::string_view text) {
  LogFilter filter;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = trim_blanks(text.substr(0, comma));
    if (!item.empty()) {
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        std::optional<LogLevel> level;
        // A level is tried before a target, so a bare "debug" sets the level for all targets,
        // while a bare "net" opens that target down to trace.
        if (parse_level(item, level)) {
          filter.directives.push_back({"", level});
        } else if (is_target(item)) {
          filter.directives.push_back({std::string(item), LogLevel::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = item.substr(0, eq);
        std::optional<LogLevel> level;
        // Blanks are trimmed only around the whole item, so "net = info" is refused: the blank is
        // not a target character. An empty target, as in "=info", is refused too.
        if (!is_target(target) || !parse_level(item.substr(eq + 1), level)) return std::nullopt;
        filter.directives.push_back({std::string(target), level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

LogFilter default_log_filter() { return LogFilter{{{"", LogLevel::Warn}}}; }

// Only the first call takes effect; later ones return false and their arguments are discarded.
bool install_structured_log(LogFilter filter, bool colour, LogSink sink) {
  static std::once_flag once;
  bool installed = false;
  std::call_once(once, [&] {
    // Lives for the rest of the process: threads may log until it ends.
    g_log.store(new InstalledLog{std::move(filter), colour, sink}, std::memory_order_release);
    installed = true;
  });
  return installed;
}

bool log_enabled(LogLevel level, std::string_view target) {
  const InstalledLog* log = g_log.load(std::memory_order_acquire);
  return log != nullptr && log->filter.enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  // The explicit span picks the other overload; passing the list itself would call this one again.
  log_event(level, target, message, std::span<const LogField>(fields.begin(), fields.size()));
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields) {
  const InstalledLog* log = g_log.load(std::memory_order_acquire);
  if (log == nullptr || !log->filter.enabled(level, target)) return;
  emit(*log, level, target, message, fields);
}

// A span is filtered by its own level and target, so an event can be logged without a span that
// encloses it.
LogSpan::LogSpan(LogLevel level, std::string_view target, std::string_view name,
                 std::initializer_list<LogField> fields) {
  if (!log_enabled(level, target)) return;
  t_spans.push_back({std::string(name), std::vector<LogField>(fields)});
  entered_ = true;
}

// Removes whatever span is last on this thread, so spans must end in reverse order on the thread
// that opened them.
LogSpan::~LogSpan() {
  if (entered_ && !t_spans.empty()) t_spans.pop_back();
}

std::string format_log_line(std::int64_t unix_micros, LogLevel level,
                            std::span<const LogSpanRecord> spans, std::string_view target,
                            std::string_view message, std::span<const LogField> fields,
                            bool colour) {
  std::string out;
  out.reserve(96 + message.size());

  std::int64_t secs = unix_micros / 1000000;
  std::int64_t frac = unix_micros % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives
  // second 0 and fraction -1, which become second -1 and fraction 999999.
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(frac));
  styled(out, colour, kDim, stamp);
  out.push_back(' ');

  const std::string_view name = log_level_name(level);
  // Pads on the left to five columns, as in " INFO". A name longer than five would wrap the
  // unsigned subtraction.
  std::string padded(5 - name.size(), ' ');
  padded += name;
  styled(out, colour, level_colour(level), padded);
  out.push_back(' ');

  // Each span ends in a colon and one blank closes the list, as in "outer{a=1}:inner: ".
  if (!spans.empty()) {
    for (const auto& s : spans) {
      styled(out, colour, kBold, s.name);
      if (!s.fields.empty()) {
        styled(out, colour, kBold, "{");
        append_fields(out, s.fields, colour, false);
        styled(out, colour, kBold, "}");
      }
      styled(out, colour, kDim, ":");
    }
    out.push_back(' ');
  }

  styled(out, colour, kDim, target);
  styled(out, colour, kDim, ":");
  out.push_back(' ');

  out += message;
  // With an empty message the blank after the target already parts the first field from it, so no
  // second one is added.
  append_fields(out, fields, colour, !message.empty());
  out.push_back('\n');
  return out;
}

}  // namespace lotrevan
