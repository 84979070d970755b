/*
 * Reports on stderr that `keys` is unavailable and returns 1.
 */
#include "tools/data/src/keys_command.h"

#include "tools/data/src/command_io.h"

namespace lotrevan {

int keys_command(const std::vector<std::string>&) {
  print_line(stderr, "keys: not available yet");
  return 1;
}

}  // namespace lotrevan
