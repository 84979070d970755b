/*
 * Measures how well the dictionary image covers a list of roman and Khmer pairs and prints the
 * shares on one line. The text is split into pairs, each Khmer word is looked up as a target, and
 * the entries found under the variants of its roman spelling are searched for that word. With an
 * engine role the same text is then run through that engine and its figures are appended. Usage
 * errors return 2 and other failures 1.
 */
#include "tools/data/src/eval_command.h"

#include <cstdio>
#include <optional>
#include <unordered_set>

#include "core/src/roman_lookup/normalization.h"
#include "tools/data/src/command_io.h"
#include "tools/data/src/decode_command.h"

namespace lotrevan {

namespace {

// The entry ids found under `key` in one key section; a failed read counts as absent.
void collect_entries(const DictionaryImage& image, std::uint32_t keys, std::uint32_t postings,
                     std::string_view key, std::unordered_set<std::uint32_t>& out) {
  auto run = image.lookup(keys, postings, key);
  if (!run || !*run) return;
  for (std::size_t i = 0; i < posting_count(**run); ++i) out.insert(posting_at(**run, i));
}

bool reaches(const DictionaryImage& image, const std::unordered_set<std::uint32_t>& entries,
             std::string_view khmer) {
  for (std::uint32_t id : entries) {
    if (EntryHandle{&image, id}.target() == khmer) return true;
  }
  return false;
}

std::string share(std::size_t part, std::size_t whole) {
  char buffer[32];
  // An empty evaluation gives 0.0000 instead of a division by zero; 3 of 5 gives 0.6000.
  std::snprintf(buffer, sizeof buffer, "%.4f",
                whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole));
  return buffer;
}

}  // namespace

// The pairs are views into `text`, so its storage must outlive them.
std::expected<std::vector<EvalPair>, std::string> parse_eval_pairs(std::string_view text) {
  std::vector<EvalPair> pairs;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    // Removed before the blank test, so a line holding only a carriage return is skipped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_number == 1 || line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      return std::unexpected("line " + std::to_string(line_number) + ": expected roman<TAB>khmer");
    }
    // Only the first tab splits the line; further tabs stay in the Khmer text.
    pairs.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return pairs;
}

std::expected<EvalCounts, std::string> evaluate_pairs(const DictionaryImage& image,
                                                      std::string_view text) {
  auto pairs = parse_eval_pairs(text);
  if (!pairs) return std::unexpected(pairs.error());
  EvalCounts counts;
  for (const auto& [roman, khmer] : *pairs) {
    ++counts.pairs;
    auto target = image.lookup(kLegacyTargetKeys, kLegacyTargetPostings, khmer);
    // A failed read counts as absent. The pair is already in `pairs`, the divisor of each share,
    // so it lowers the recall figures as well.
    if (!target || !*target) continue;
    ++counts.in_lexicon;
    std::unordered_set<std::uint32_t> by_key;
    std::unordered_set<std::uint32_t> by_skeleton;
    for (const std::string& variant : roman_variants(roman)) {
      auto& into = variant.starts_with("sk:") ? by_skeleton : by_key;
      collect_entries(image, kExactKeys, kExactPostings, variant, into);
      collect_entries(image, kAliasKeys, kAliasPostings, variant, into);
    }
    // A hit by key raises both counts, so skeleton_recall is never below key_recall.
    if (reaches(image, by_key, khmer)) {
      ++counts.key_recall;
      ++counts.skeleton_recall;
    } else if (reaches(image, by_skeleton, khmer)) {
      ++counts.skeleton_recall;
    }
  }
  return counts;
}

std::string format_eval(const EvalCounts& counts) {
  return "pairs=" + std::to_string(counts.pairs) +
         " in_lexicon=" + share(counts.in_lexicon, counts.pairs) +
         " key_recall=" + share(counts.key_recall, counts.pairs) +
         " skeleton_recall=" + share(counts.skeleton_recall, counts.pairs);
}

int eval_command(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::optional<std::string> role;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Without a value after it, --engine lands among the files, so a file name followed by a bare
    // --engine makes two files and gives the usage message.
    if (args[i] == "--engine" && i + 1 < args.size()) {
      role = args[++i];
    } else if (args[i].starts_with("--engine=")) {
      role = args[i].substr(9);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 1 || (role && role->empty())) {
    print_line(stderr, "usage: lotrevan-data eval FILE [--engine phase-a|live|visible|commit]");
    return 2;
  }
  auto text = read_whole_file(files[0]);
  if (!text) {
    print_line(stderr, text.error());
    return 1;
  }
  auto image = DictionaryImage::open();
  if (!image) {
    print_line(stderr, image.error().message);
    return 1;
  }
  auto counts = evaluate_pairs(*image, *text);
  if (!counts) {
    print_line(stderr, files[0] + ": " + counts.error());
    return 1;
  }
  // Printed only once the engine figures are in, so a failing engine leaves nothing on stdout.
  std::string line = format_eval(*counts);
  if (role) {
    auto engine = engine_for_role(*role);
    if (!engine) {
      print_line(stderr, engine.error());
      return 1;
    }
    auto eval = evaluate_engine(*engine, *text);
    if (!eval) {
      print_line(stderr, files[0] + ": " + eval.error());
      return 1;
    }
    line += ' ';
    line += format_engine_eval(*eval);
  }
  print_line(stdout, line);
  return 0;
}

}  // namespace lotrevan
