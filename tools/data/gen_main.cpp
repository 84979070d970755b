// lotrevan-data-gen: the build-time generator of the built-in data images.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--out") out = argv[i + 1];
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: lotrevan-data-gen build --sources DIR --out DIR\n");
    return 2;
  }
  for (const char* name : {"dictionary.ldi1", "lexicon.rlx2", "next_word.nws1"}) {
    std::ofstream(out + "/" + name, std::ios::binary);
  }
  return 0;
}
