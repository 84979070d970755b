// lotrevan-data-gen: the build-time generator of the built-in data images.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/data/build/build_command.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "build") {
    std::fputs("usage: lotrevan-data-gen build --sources DIR --out DIR\n", stderr);
    return 2;
  }
  return lotrevan::build_command(std::vector<std::string>(argv + 2, argv + argc));
}
