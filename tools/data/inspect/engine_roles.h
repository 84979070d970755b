#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/src/decoder/transliterator.h"

namespace lotrevan {

// An engine of one role over the built-in data: "phase-a" (the first-phase engine), or "live",
// "visible" or "commit" over the full lexicon. The error is a one-line message. The data
// commands, the benchmarks and the tests that measure the built-in data share it.
std::expected<Transliterator, std::string> engine_for_role(std::string_view role);

}  // namespace lotrevan
