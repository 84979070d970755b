/*
 * Turns two environment variables into the colour switch and the filter and installs the
 * structured log with them; a value that is not UTF-8 counts as unset.
 */
#include "bridge/src/log.h"

#include <cstdlib>
#include <string_view>

#include "common/src/utf8.h"

namespace lotrevan {

bool log_colour_from_env() {
  const char* value = std::getenv("NO_COLOR");
  if (value == nullptr) return true;
  const std::string_view text(value);
  // Any text counts: NO_COLOR=0 turns colour off too.
  return text.empty() || !is_valid_utf8(text);
}

LogFilter log_filter_from_env() {
  const char* value = std::getenv("LOTREVAN_LOG");
  if (value == nullptr || !is_valid_utf8(value)) return default_log_filter();
  auto parsed = parse_log_filter(value);
  return parsed ? std::move(*parsed) : default_log_filter();
}

void install_bridge_log() { install_structured_log(log_filter_from_env(), log_colour_from_env()); }

}  // namespace lotrevan
