/*
 * Runs two lookup commands over the built-in dictionary and prints one tab-separated line per
 * query or word. Each command checks its arguments first, then opens the image, builds a lexicon
 * over it once and asks it in a loop. Wrong usage returns 2, data or a file that cannot be read
 * returns 1, and both report on standard error so that standard output carries only results.
 */
#include "tools/data/inspect/fuzzy_command.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "session/src/user_history.h"
#include "tools/data/build/command_io.h"

namespace lotrevan {

namespace {

constexpr std::string_view kFuzzyUsage =
    "usage: lotrevan-data fuzzy QUERY... [--limit N] [--first-phase] [--history FILE]";
constexpr std::string_view kReverseUsage = "usage: lotrevan-data reverse WORD...";
constexpr std::uint64_t kDefaultLimit = 20;

std::string joined(const std::vector<std::string>& texts) {
  std::string line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += '\t';
    line += texts[i];
  }
  return line;
}

// Accepts a plain decimal number and nothing else: "20x" stops before the end of the text, "-5"
// has no digits where from_chars looks for them, and a number above 64 bits reports an error, so
// all three give no value.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

int fuzzy_command(const std::vector<std::string>& args) {
  std::vector<std::string> queries;
  std::uint64_t limit = kDefaultLimit;
  bool first_phase = false;
  UserHistory history;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--first-phase") {
      first_phase = true;
    } else if (arg == "--limit" || arg == "--history") {
      // An option in last place has no value to take. Otherwise the next argument is the value
      // whatever it looks like, so "--limit --first-phase" fails as an invalid limit.
      if (i + 1 == args.size()) {
        print_line(stderr, kFuzzyUsage);
        return 2;
      }
      const std::string& value = args[++i];
      if (arg == "--limit") {
        const auto parsed = parse_limit(value);
        if (!parsed) {
          print_line(stderr, "invalid limit: " + value);
          return 2;
        }
        limit = *parsed;
      } else {
        auto content = read_whole_file(value);
        if (!content) {
          print_line(stderr, content.error());
          return 1;
        }
        // Replaces the history read so far; with two --history options the last file counts alone.
        history = parse_user_history(*content);
      }
    } else {
      queries.push_back(arg);
    }
  }
  if (queries.empty()) {
    print_line(stderr, kFuzzyUsage);
    return 2;
  }

  auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
  if (!entries) {
    print_line(stderr, entries.error().display());
    return 1;
  }
  // Declared before the lexicon that is built over it, so it is destroyed after it.
  auto image = DictionaryImage::open();
  if (!image) {
    print_line(stderr, image.error().display());
    return 1;
  }
  // The full form reports its assembly steps on standard error, as at start-up.
  const std::shared_ptr<const LegacyData> lexicon =
      first_phase ? build_first_phase_legacy_data(std::move(*entries), *image)
                  : build_legacy_data(std::move(*entries), CorpusStats{}, NextWordStats{}, *image);
  for (const std::string& query : queries) {
    print_line(stdout, joined(lexicon->fuzzy_search(query, history, limit)));
  }
  return 0;
}

int reverse_command(const std::vector<std::string>& args) {
  if (args.empty()) {
    print_line(stderr, kReverseUsage);
    return 2;
  }
  auto image = DictionaryImage::open();
  if (!image) {
    print_line(stderr, image.error().display());
    return 1;
  }
  // The reverse lookup reads only the image.
  const auto lexicon = build_first_phase_legacy_data({}, *image);
  for (const std::string& word : args)
    print_line(stdout, joined(lexicon->roman_keys_for_target(word)));
  return 0;
}

}  // namespace lotrevan
