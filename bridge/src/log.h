#pragma once

#include "common/src/structured_log.h"

namespace lotrevan {

// Colour is on unless NO_COLOR holds non-empty UTF-8 text; whether standard error is a
// terminal does not matter.
bool log_colour_from_env();

// The filter of LOTREVAN_LOG: its directives when it is UTF-8 and every directive parses
// (empty: nothing passes), else "warn", silently.
LogFilter log_filter_from_env();

// Installs the structured log on standard error with the filter and colour of the
// environment.
void install_bridge_log();

}  // namespace lotrevan
