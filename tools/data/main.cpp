// lotrevan-data: builds, checks and inspects the built-in lexical data.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/data/build/build_command.h"
#include "tools/data/inspect/check_command.h"
#include "tools/data/inspect/compose_command.h"
#include "tools/data/inspect/decode_command.h"
#include "tools/data/inspect/eval_command.h"
#include "tools/data/inspect/fuzzy_command.h"
#include "tools/data/inspect/info_command.h"
#include "tools/data/inspect/keys_command.h"
#include "tools/data/inspect/lookup_command.h"
#include "tools/data/inspect/normalize_command.h"

namespace {

struct Command {
  // Compared for exact equality with the first argument in main, so case matters.
  std::string_view name;
  // Receives the arguments after the command name; its return value becomes the exit status of the
  // process.
  int (*run)(const std::vector<std::string>& args);
  // Repeats the command name because usage() prints no other field of the row.
  std::string_view usage;
};

// One row per command; a new command is one more row.
constexpr Command kCommands[] = {
    {"build", lotrevan::build_command, "build --sources DIR --out DIR"},
    {"check", lotrevan::check_command, "check [--image FILE] [--lexicon FILE] [--next-word FILE]"},
    {"info", lotrevan::info_command, "info"},
    {"normalize", lotrevan::normalize_command, "normalize [TEXT...]"},
    {"variants", lotrevan::variants_command, "variants [TEXT...]"},
    {"lookup", lotrevan::lookup_command, "lookup KEY..."},
    {"fuzzy", lotrevan::fuzzy_command,
     "fuzzy QUERY... [--limit N] [--first-phase] [--history FILE]"},
    {"reverse", lotrevan::reverse_command, "reverse WORD..."},
    {"decode", lotrevan::decode_command,
     "decode TEXT... [--engine phase-a|live|visible|commit] [--phrases]"},
    {"eval", lotrevan::eval_command,
     "eval FILE [--engine phase-a|live|visible|commit] [--list candidates|phrases|both] [--misses "
     "OUT]"},
    {"compose", lotrevan::compose_command,
     "compose [--engine phase-a|full] [--preview off|deferred|eager] [--focus F --choose K] "
     "[--split] TEXT..."},
    {"keys", lotrevan::keys_command,
     "keys [--engine phase-a|full] [--mode roman|nida|char_pick] [--preview off|deferred|eager] "
     "SCRIPT | --scenario FILE"},
};

// Used for a missing and for an unknown command name. The text goes to stderr, and the 2 returned
// is what main exits with.
int usage() {
  std::fputs("usage: lotrevan-data COMMAND [ARGUMENTS]\ncommands:\n", stderr);
  for (const auto& command : kCommands) {
    // The length is passed explicitly because a string_view does not promise a terminating null;
    // printf wants that precision as an int, hence the cast.
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view name = argv[1];
  for (const auto& command : kCommands) {
    // argc is at least 2 here, so argv + 2 is at most argv + argc and a command given no arguments
    // gets an empty vector.
    if (command.name == name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  return usage();
}
