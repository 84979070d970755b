/*
 * Turns a source folder into the three data files, with exit codes for the caller: 2 for bad
 * arguments, 1 for a failed read or write, 0 for success. The arguments are parsed first, then the
 * sources are read, and the three blobs are built in memory before the first of them is written,
 * so bad source data leaves existing output files untouched.
 */
#include "tools/data/build/build_command.h"

#include <filesystem>
#include <optional>

#include "tools/data/build/command_io.h"
#include "tools/data/build/compiled_writer.h"
#include "tools/data/build/image_writer.h"
#include "tools/data/build/sources.h"

namespace lotrevan {

namespace {

constexpr std::string_view kUsage = "usage: lotrevan-data build --sources DIR --out DIR";

std::string_view as_text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

int build_command(const std::vector<std::string>& args) {
  std::optional<std::string> sources_dir, out_dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string>* target = args[i] == "--sources" ? &sources_dir
                                         : args[i] == "--out"   ? &out_dir
                                                                : nullptr;
    // An option in last place has no value and gets the usage text, as an unknown word does; a
    // repeated option overwrites its earlier value.
    if (target == nullptr || i + 1 >= args.size()) {
      print_line(stderr, kUsage);
      return 2;
    }
    *target = args[++i];
  }
  if (!sources_dir || !out_dir) {
    print_line(stderr, kUsage);
    return 2;
  }
  auto sources = read_sources(*sources_dir);
  if (!sources) {
    print_line(stderr, sources.error());
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(*out_dir, error);
  const std::filesystem::path out(*out_dir);
  const auto image = write_dictionary_image(sources->image);
  const auto lexicon = write_compiled_lexicon(sources->image.records, CompiledFormat::Rlx2);
  // The count lists are merged here because the NWS1 writer keeps whatever order and repeats it is
  // given.
  const auto next_word = write_next_word_stats(merge_counts(sources->next_word_unigrams),
                                               merge_pair_counts(sources->next_word_bigrams));
  for (const auto& [name, bytes] :
       {std::pair{"dictionary.ldi1", &image}, std::pair{"lexicon.rlx2", &lexicon},
        std::pair{"next_word.nws1", &next_word}}) {
    if (auto ok = write_whole_file((out / name).string(), as_text(*bytes)); !ok) {
      print_line(stderr, ok.error());
      return 1;
    }
  }
  return 0;
}

}  // namespace lotrevan
