#pragma once

#include <span>
#include <string>

namespace lotrevan {

// The whole life of the process: the log, the neural provider, the bridge, the last
// inference status. Ends the process with status 0 (2 from inside the bridge's start-up).
[[noreturn]] void program_main(std::span<const std::string> args);

}  // namespace lotrevan
