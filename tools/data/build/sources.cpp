/*
 * Reads the source folder's tab-separated files into the input for the writers. One line walker
 * splits the text, skips lines without data and puts path and line number before any error; small
 * callbacks check the fields and copy them out. Lexicon and English records are collected from
 * whole folders, then freed of repeats and put into the compiled order. Count and tag files are
 * optional and leave their lists empty when absent. The first error ends the reading and is passed
 * up as a message.
 */
#include "tools/data/build/sources.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::string_view>;

// One TSV file, read whole; `each` is called for every line that carries data.
struct TsvFile {
  std::string path;
  std::string text;
};

// Has three outcomes: an error, an empty optional when the path does not exist, or the text. UTF-8
// is checked once here, for the whole file, so the parsing code need not do it by line.
std::expected<std::optional<TsvFile>, std::string> read_file(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return std::optional<TsvFile>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(path.string() + ": cannot be read");
  TsvFile file{path.string(), std::move(buffer).str()};
  if (!is_valid_utf8(file.text)) return std::unexpected(file.path + ": not valid UTF-8");
  return std::optional<TsvFile>(std::move(file));
}

std::string where(const TsvFile& file, std::size_t line) {
  return file.path + ":" + std::to_string(line) + ": ";
}

// The fields are views into `file.text`, so a callback must copy what it wants to keep. An error
// from the callback stops the walk, and lines handled before it keep their effect.
template <typename Each>
std::expected<void, std::string> for_each_line(const TsvFile& file, Each each) {
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < file.text.size()) {
    std::size_t end = file.text.find('\n', pos);
    // The last line may lack its line feed; `pos` then moves past the end and the loop stops.
    if (end == std::string::npos) end = file.text.size();
    std::string_view line(file.text.data() + pos, end - pos);
    pos = end + 1;
    // Counted before the skips below, so that numbers in messages match the file as an editor
    // shows it.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of nothing but tabs counts as blank here and does not reach the callback as empty
    // fields.
    if (line.empty() || line.front() == '#' || is_all_white_space(line)) continue;
    // The binary formats end texts with a zero byte, so one inside a field would cut it short.
    if (line.find('\0') != std::string_view::npos) {
      return std::unexpected(where(file, line_number) + "NUL byte in a field");
    }
    Fields fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      // Adjacent tabs give an empty field, and a line without tabs gives one field: "a", tab, tab,
      // "b" is split into "a", "" and "b".
      fields.push_back(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (auto ok = each(fields); !ok) return std::unexpected(where(file, line_number) + ok.error());
  }
  return {};
}

std::expected<std::uint32_t, std::string> parse_count(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole field must be digits. "12a" stops before the end, "-1" and "+1" do not parse as
  // unsigned, and 4294967296 is out of range; "0" passes.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::unexpected("not a count: \"" + std::string(text) + "\"");
  }
  return value;
}

// Both bounds are inclusive. Empty fields are refused too, so callers that allow them cannot use
// this check.
std::expected<void, std::string> want_fields(const Fields& fields, std::size_t low,
                                             std::size_t high) {
  if (fields.size() < low || fields.size() > high) {
    return std::unexpected("expected " + std::to_string(low) +
                           (low == high ? "" : " to " + std::to_string(high)) + " fields, found " +
                           std::to_string(fields.size()));
  }
  for (std::string_view field : fields) {
    if (field.empty()) return std::unexpected(std::string("empty field"));
  }
  return {};
}

// The .tsv files of a folder in file-name order (none when the folder is absent).
std::vector<fs::path> tsv_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return files;
  for (const auto& item : fs::directory_iterator(dir, error)) {
    if (item.path().extension() == ".tsv") files.push_back(item.path());
  }
  // Directory iteration has no fixed order. Sorting makes the record order repeatable, and with it
  // which of two repeated records counts as the first.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return text_less(a.filename().string(), b.filename().string());
  });
  return files;
}

// Appends to `records` file by file. The fourth field, the tag, may be left out and then becomes
// "km"; an empty fourth field is an error.
std::expected<void, std::string> read_records(const fs::path& dir,
                                              std::vector<LexiconRecord>& records) {
  for (const auto& path : tsv_files(dir)) {
    auto file = read_file(path);
    if (!file) return std::unexpected(file.error());
    auto ok = for_each_line(**file, [&](const Fields& f) -> std::expected<void, std::string> {
      if (auto shape = want_fields(f, 3, 4); !shape) return shape;
      auto frequency = parse_count(f[2]);
      if (!frequency) return std::unexpected(frequency.error());
      // `parse_count` accepts zero, which is fine for corpus counts but not for a record.
      if (*frequency == 0) return std::unexpected(std::string("frequency must be at least 1"));
      records.push_back({std::string(f[0]), std::string(f[1]), *frequency,
                         f.size() == 4 ? std::string(f[3]) : std::string("km")});
      return {};
    });
    if (!ok) return ok;
  }
  return {};
}

std::expected<void, std::string> read_counts(const fs::path& path,
                                             std::vector<CountEntry>& counts) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  // An absent file is not an error and adds nothing.
  if (!*file) return {};
  return for_each_line(**file, [&](const Fields& f) -> std::expected<void, std::string> {
    if (auto shape = want_fields(f, 2, 2); !shape) return shape;
    auto count = parse_count(f[1]);
    if (!count) return std::unexpected(count.error());
    counts.push_back({std::string(f[0]), *count});
    return {};
  });
}

// The pair may repeat within the file; repeats are kept here and added up when the lists are
// merged.
std::expected<void, std::string> read_pair_counts(const fs::path& path,
                                                  std::vector<PairCountEntry>& counts) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return {};
  return for_each_line(**file, [&](const Fields& f) -> std::expected<void, std::string> {
    if (auto shape = want_fields(f, 3, 3); !shape) return shape;
    auto count = parse_count(f[2]);
    if (!count) return std::unexpected(count.error());
    counts.push_back({std::string(f[0]), std::string(f[1]), *count});
    return {};
  });
}

std::expected<void, std::string> read_entry_tags(const fs::path& path,
                                                 std::map<std::string, EntryTags>& tags) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return {};
  return for_each_line(**file, [&](const Fields& f) -> std::expected<void, std::string> {
    // target, first tag, last tag; an empty tag field means none.
    if (f.size() != 3 || f[0].empty()) {
      return std::unexpected(std::string("expected a target and two tag fields"));
    }
    auto optional = [](std::string_view tag) {
      return tag.empty() ? std::nullopt : std::optional<std::string>(tag);
    };
    // A later line for the same target replaces both tags of the earlier one, even with none.
    tags[std::string(f[0])] = EntryTags{optional(f[1]), optional(f[2])};
    return {};
  });
}

// Drops repeated (key, target) pairs, keeping the first place and the larger frequency.
std::vector<LexiconRecord> without_repeats(std::vector<LexiconRecord> records) {
  std::map<std::pair<std::string, std::string>, std::size_t> seen;
  std::vector<LexiconRecord> kept;
  kept.reserve(records.size());
  for (auto& record : records) {
    // The map remembers each pair's position in `kept`. The key strings are copied here, before
    // the record is moved. A pair seen with frequency 3 and later with 7 stays in its first place
    // with frequency 7 and its first tag.
    auto [it, inserted] = seen.try_emplace({record.key, record.target}, kept.size());
    if (inserted) {
      kept.push_back(std::move(record));
    } else {
      kept[it->second].frequency = std::max(kept[it->second].frequency, record.frequency);
    }
  }
  return kept;
}

}  // namespace

// Romanized records come first, sorted by normalized key, then the English ones, sorted by the key
// as spelled. Repeats are dropped within each list only, so a pair found in both appears twice.
// Stable sorting keeps records with equal keys in the order they were read.
std::vector<LexiconRecord> compiled_order(std::vector<LexiconRecord> romanized,
                                          std::vector<LexiconRecord> english) {
  romanized = without_repeats(std::move(romanized));
  english = without_repeats(std::move(english));
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(romanized.size());
  for (std::size_t i = 0; i < romanized.size(); ++i) {
    // Each key is normalized once here instead of at each comparison, and the index leads back to
    // its record.
    keyed.emplace_back(normalize_roman(romanized[i].key), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
  std::vector<LexiconRecord> ordered;
  ordered.reserve(romanized.size() + english.size());
  // Each index occurs once in `keyed`, so no record is read again after it was moved from.
  for (const auto& item : keyed) ordered.push_back(std::move(romanized[item.second]));
  std::stable_sort(english.begin(), english.end(),
                   [](const auto& a, const auto& b) { return text_less(a.key, b.key); });
  for (auto& record : english) ordered.push_back(std::move(record));
  return ordered;
}

std::expected<DataSources, std::string> read_sources(const std::string& dir_text) {
  const fs::path dir(dir_text);
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::unexpected(dir_text + ": not a folder");
  DataSources sources;
  std::vector<LexiconRecord> romanized, english;
  if (auto ok = read_records(dir / "lexicon", romanized); !ok) return std::unexpected(ok.error());
  if (auto ok = read_records(dir / "english", english); !ok) return std::unexpected(ok.error());
  sources.image.records = compiled_order(std::move(romanized), std::move(english));

  const fs::path corpus = dir / "corpus";
  auto& image = sources.image;
  // All eight readers run while this list is built, before the first result is tested. The message
  // returned is that of the first failure in list order.
  for (auto ok : {read_counts(corpus / "word_unigrams.tsv", image.corpus_word_unigrams),
                  read_pair_counts(corpus / "word_bigrams.tsv", image.corpus_word_bigrams),
                  read_counts(corpus / "surface_unigrams.tsv", image.corpus_surface_unigrams),
                  read_counts(corpus / "tag_unigrams.tsv", image.tag_unigrams),
                  read_pair_counts(corpus / "tag_bigrams.tsv", image.tag_bigrams),
                  read_entry_tags(corpus / "entry_tags.tsv", image.entry_tags),
                  read_counts(dir / "next_word" / "unigrams.tsv", sources.next_word_unigrams),
                  read_pair_counts(dir / "next_word" / "bigrams.tsv", sources.next_word_bigrams)}) {
    if (!ok) return std::unexpected(ok.error());
  }
  return sources;
}

}  // namespace lotrevan
