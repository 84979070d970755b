/*
 * Prints the normalized form or the tab-joined variants of every text that
 * arguments_or_stdin_lines hands back, in that order; both commands return 0 whatever the texts
 * hold.
 */
#include "tools/data/inspect/normalize_command.h"

#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/command_io.h"

namespace lotrevan {

int normalize_command(const std::vector<std::string>& args) {
  for (const auto& text : arguments_or_stdin_lines(args)) {
    print_line(stdout, normalize_roman(text));
  }
  return 0;
}

int variants_command(const std::vector<std::string>& args) {
  for (const auto& text : arguments_or_stdin_lines(args)) {
    std::string line;
    for (const auto& variant : roman_variants(text)) {
      if (!line.empty()) line += '\t';
      line += variant;
    }
    print_line(stdout, line);
  }
  return 0;
}

}  // namespace lotrevan
