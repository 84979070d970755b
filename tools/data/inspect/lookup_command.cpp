/*
 * Prints the dictionary targets filed under the normalized form of each argument. The image is
 * opened once and the keys are handled in turn, so lines printed for earlier keys stay on stdout
 * when a later lookup fails.
 */
#include "tools/data/inspect/lookup_command.h"

#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/command_io.h"

namespace lotrevan {

int lookup_command(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_line(stderr, "usage: lotrevan-data lookup KEY...");
    return 2;
  }
  auto image = DictionaryImage::open();
  if (!image) {
    print_line(stderr, image.error().message);
    return 1;
  }
  for (const auto& key : args) {
    auto targets = image->postings_strings(kLegacyNormalizedKeys, kLegacyNormalizedPostings,
                                           normalize_roman(key));
    if (!targets) {
      print_line(stderr, targets.error().message);
      return 1;
    }
    std::string line;
    // A key without targets still prints an empty line, which keeps output lines aligned with
    // arguments.
    if (*targets) {
      for (std::size_t i = 0; i < (*targets)->size(); ++i) {
        if (i > 0) line += '\t';
        line += (**targets)[i];
      }
    }
    print_line(stdout, line);
  }
  return 0;
}

}  // namespace lotrevan
