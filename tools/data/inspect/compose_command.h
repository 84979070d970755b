#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/src/session.h"

namespace lotrevan {

// A session bundle over the built-in data: "phase-a" (the first-phase engine alone) or "full"
// (the live, visible and commit engines over one shared lexicon). The error is one line.
std::expected<SessionBundle, std::string> session_bundle_for(std::string_view engine,
                                                             PreviewMode preview_mode);

// "off", "deferred" or "eager".
std::optional<PreviewMode> parse_preview_mode(std::string_view text);

// `compose [--engine phase-a|full] [--preview off|deferred|eager] [--focus F --choose K]
// [--split] TEXT...`: composes each text in a session and prints its candidates, phrase
// candidates with their hints and preview segments; --choose applies a segment choice at
// focus F first, --split prints the commit split. Returns the exit status.
int compose_command(const std::vector<std::string>& args);

}  // namespace lotrevan
