#pragma once

namespace lotrevan {

// Registers the neural span proposer named by the environment, when its files exist.
// Returns whether a provider is now in the process-wide slot.
bool provider_from_env();

// The last proposal run's status line, as a new NUL-terminated allocation owned by the
// caller (release it with delete[]); empty before any run.
char* last_status_c_string();

}  // namespace lotrevan
