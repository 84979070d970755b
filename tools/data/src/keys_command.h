#pragma once

#include <string>
#include <vector>

namespace lotrevan {

// `keys [--engine phase-a|full] [--mode roman|nida|char_pick] [--preview off|deferred|eager]
// SCRIPT` types a key script through a session and prints one line per key; `--scenario FILE`
// runs a scenario file instead and fails at its first mismatch. Returns the exit status.
int keys_command(const std::vector<std::string>& args);

}  // namespace lotrevan
