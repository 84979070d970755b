/*
 * Checks data images, either files named on the command line or the ones built into the program.
 * check_command turns the options into three optional paths, and run_checks loads the bytes and
 * passes them to the parsers and checkers. The lexicon comes first because its records are what
 * the image is compared with. The first failure ends the run, and its message becomes the
 * command's output.
 */
#include "tools/data/inspect/check_command.h"

#include <optional>

#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "tools/data/build/command_io.h"
#include "tools/data/inspect/image_check.h"

namespace lotrevan {

namespace {

constexpr std::string_view kUsage =
    "usage: lotrevan-data check [--image FILE] [--lexicon FILE] [--next-word FILE]";

// A file's bytes (owned) or the built-in ones. The view is taken when read, never stored: a
// short string keeps its bytes inside the object, so a view taken before a move would dangle.
struct Blob {
  // Set for a file, even an empty one, and then bytes() ignores `external`.
  std::optional<std::string> owned;
  ByteView external;
  ByteView bytes() const { return owned ? as_bytes(*owned) : external; }
};

// Three outcomes besides an error: the named file's bytes, the built-in bytes, or an empty
// optional, which tells run_checks to skip that check. A path wins over `builtin`.
std::expected<std::optional<Blob>, std::string> load(const std::optional<std::string>& path,
                                                     bool builtin, ByteView (*builtin_bytes)()) {
  if (path) {
    auto text = read_whole_file(*path);
    if (!text) return std::unexpected(text.error());
    return std::optional<Blob>(Blob{std::move(*text), {}});
  }
  if (builtin) return std::optional<Blob>(Blob{std::nullopt, builtin_bytes()});
  return std::optional<Blob>();
}

CheckResult run_checks(const std::optional<std::string>& image_path,
                       const std::optional<std::string>& lexicon_path,
                       const std::optional<std::string>& next_word_path) {
  // Naming one file turns the built-in data off for the other two as well: with only --next-word
  // given, no lexicon or image is checked.
  const bool builtin = !image_path && !lexicon_path && !next_word_path;
  auto lexicon = load(lexicon_path, builtin, builtin_compiled_lexicon);
  if (!lexicon) return std::unexpected(lexicon.error());
  auto image = load(image_path, builtin, builtin_dictionary_image);
  if (!image) return std::unexpected(image.error());
  auto next_word = load(next_word_path, builtin, builtin_next_word_stats);
  if (!next_word) return std::unexpected(next_word.error());

  // Stays empty when no lexicon was loaded. The image check then gets a null pointer and runs
  // without the comparison.
  std::optional<std::vector<LexiconRecord>> records;
  if (*lexicon) {
    auto entries = parse_compiled_lexicon((*lexicon)->bytes());
    if (!entries) return std::unexpected(entries.error().message);
    records.emplace();
    records->reserve(entries->size());
    for (const auto& entry : *entries) {
      records->push_back({std::string(entry.key), std::string(entry.target), entry.frequency,
                          std::string(entry.tag)});
    }
  }
  if (*image) {
    if (auto ok = check_image((*image)->bytes(), records ? &*records : nullptr); !ok) return ok;
  }
  if (*next_word) {
    if (auto ok = check_next_word_stats((*next_word)->bytes()); !ok) return ok;
  }
  return {};
}

}  // namespace

int check_command(const std::vector<std::string>& args) {
  std::optional<std::string> image, lexicon, next_word;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string>* target = args[i] == "--image"       ? &image
                                         : args[i] == "--lexicon"   ? &lexicon
                                         : args[i] == "--next-word" ? &next_word
                                                                    : nullptr;
    // Catches both an unknown argument and an option at the end with no value. A repeated option
    // keeps its last value.
    if (target == nullptr || i + 1 >= args.size()) {
      print_line(stderr, kUsage);
      return 2;
    }
    *target = args[++i];
  }
  auto result = run_checks(image, lexicon, next_word);
  if (!result) {
    print_line(stdout, result.error());
    return 1;
  }
  print_line(stdout, "ok");
  return 0;
}

}  // namespace lotrevan
