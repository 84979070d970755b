// lotrevan-data: builds, checks and inspects the built-in lexical data.
#include <cstdio>
#include <string>

#include "core/src/roman_lookup/builtin_data.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "info") {
    std::printf("dictionary image: %zu bytes\n", lotrevan::builtin_dictionary_image().size());
    return 0;
  }
  std::fprintf(stderr, "usage: lotrevan-data info\n");
  return 2;
}
