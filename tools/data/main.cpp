// lotrevan-data: builds, checks and inspects the built-in lexical data.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/data/src/build_command.h"
#include "tools/data/src/check_command.h"
#include "tools/data/src/command_io.h"
#include "tools/data/src/decode_command.h"
#include "tools/data/src/eval_command.h"
#include "tools/data/src/fuzzy_command.h"
#include "tools/data/src/info_command.h"
#include "tools/data/src/lookup_command.h"
#include "tools/data/src/normalize_command.h"

namespace {

// `eval FILE [--engine ROLE]`: the lexicon's reach, and with an engine also its top1 and top10.
int eval_any_command(const std::vector<std::string>& args) {
  std::string role;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--engine" && i + 1 < args.size()) {
      role = args[++i];
    } else if (args[i].starts_with("--engine=")) {
      role = args[i].substr(9);
    } else {
      files.push_back(args[i]);
    }
  }
  if (role.empty() || files.size() != 1) return lotrevan::eval_command(args);
  auto text = lotrevan::read_whole_file(files[0]);
  if (!text) {
    lotrevan::print_line(stderr, text.error());
    return 1;
  }
  auto image = lotrevan::DictionaryImage::open();
  if (!image) {
    lotrevan::print_line(stderr, image.error().message);
    return 1;
  }
  auto counts = lotrevan::evaluate_pairs(*image, *text);
  if (!counts) {
    lotrevan::print_line(stderr, files[0] + ": " + counts.error());
    return 1;
  }
  auto engine = lotrevan::engine_for_role(role);
  if (!engine) {
    lotrevan::print_line(stderr, engine.error());
    return 1;
  }
  auto eval = lotrevan::evaluate_engine(*engine, *text);
  if (!eval) {
    lotrevan::print_line(stderr, files[0] + ": " + eval.error());
    return 1;
  }
  lotrevan::print_line(stdout,
                       lotrevan::format_eval(*counts) + " " + lotrevan::format_engine_eval(*eval));
  return 0;
}

struct Command {
  std::string_view name;
  int (*run)(const std::vector<std::string>& args);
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
    {"decode", lotrevan::decode_command, "decode TEXT... [--engine phase-a|live|visible|commit]"},
    {"eval", eval_any_command, "eval FILE [--engine phase-a|live|visible|commit]"},
};

int usage() {
  std::fputs("usage: lotrevan-data COMMAND [ARGUMENTS]\ncommands:\n", stderr);
  for (const auto& command : kCommands) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view name = argv[1];
  for (const auto& command : kCommands) {
    if (command.name == name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  return usage();
}
