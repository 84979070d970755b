/*
 * Measures how well the lexicon and, on request, a decoding engine find the expected Khmer word
 * for a roman spelling. evaluate_pairs looks at the dictionary image alone: whether the word is
 * there and whether the spelling's keys lead to it. With a role given, eval_command also decodes
 * each pair, count_list scores the resulting lists, and pairs whose first result is wrong can be
 * written to a file. Words are compared both exactly and after folding lookalike spellings.
 */
#include "tools/data/inspect/eval_command.h"

#include <cstdio>
#include <optional>
#include <unordered_set>

#include "core/src/decoder/modes.h"
#include "core/src/decoder/modes_detail.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/command_io.h"
#include "tools/data/inspect/engine_roles.h"
#include "tools/data/romanizer/romanizer.h"

namespace lotrevan {

namespace {

// The entry ids found under `key` in one key section; a failed read counts as absent.
void collect_entries(const DictionaryImage& image, std::uint32_t keys, std::uint32_t postings,
                     std::string_view key, std::unordered_set<std::uint32_t>& out) {
  auto run = image.lookup(keys, postings, key);
  if (!run || !*run) return;
  for (std::size_t i = 0; i < posting_count(**run); ++i) out.insert(posting_at(**run, i));
}

// Compares the target text exactly, without folding, so reaching an entry that only looks the same
// does not count as recall.
bool reaches(const DictionaryImage& image, const std::unordered_set<std::uint32_t>& entries,
             std::string_view khmer) {
  for (std::uint32_t id : entries) {
    if (EntryHandle{&image, id}.target() == khmer) return true;
  }
  return false;
}

// Four decimals, so 1 of 3 gives "0.3333"; an empty whole gives "0.0000" instead of a division by
// zero.
std::string share(std::size_t part, std::size_t whole) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f",
                whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole));
  return buffer;
}

}  // namespace

// Counts, per pair, whether the word is in the lexicon and whether its roman spelling reaches it.
// The recall counts cover only words found exactly, yet format_eval divides by the number of
// pairs, so key_recall can never exceed in_lexicon.
std::expected<EvalCounts, std::string> evaluate_pairs(const DictionaryImage& image,
                                                      std::string_view text) {
  auto pairs = parse_eval_pairs(text);
  if (!pairs) return std::unexpected(pairs.error());
  // The folded targets are gathered once up front, so each pair needs one set lookup instead of a
  // pass over the entries.
  std::unordered_set<std::string> folded_targets;
  const std::size_t entries = image.record_count(kEntries);
  for (std::uint32_t id = 0; id < entries; ++id) {
    folded_targets.insert(fold_lookalike_khmer(EntryHandle{&image, id}.target()));
  }
  EvalCounts counts;
  for (const auto& [roman, khmer] : *pairs) {
    ++counts.pairs;
    // Counted before the exact lookup, because a word stored only under a lookalike spelling
    // leaves the loop at the `continue` below.
    if (folded_targets.contains(fold_lookalike_khmer(khmer))) ++counts.in_lexicon_folded;
    auto target = image.lookup(kLegacyTargetKeys, kLegacyTargetPostings, khmer);
    if (!target || !*target) continue;
    ++counts.in_lexicon;
    std::unordered_set<std::uint32_t> by_key;
    std::unordered_set<std::uint32_t> by_skeleton;
    for (const std::string& variant : roman_variants(roman)) {
      // Variants starting with "sk:" are collected apart from the rest, so that a word reached
      // only through them can be told from one reached by a plain key. Both kinds are looked up in
      // the exact and the alias sections.
      auto& into = variant.starts_with("sk:") ? by_skeleton : by_key;
      collect_entries(image, kExactKeys, kExactPostings, variant, into);
      collect_entries(image, kAliasKeys, kAliasPostings, variant, into);
    }
    // Skeleton recall is cumulative: a word reached by a plain key counts in both figures. If 6
    // pairs are reached by key and 2 more only by skeleton, the counts are 6 and 8.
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
         " skeleton_recall=" + share(counts.skeleton_recall, counts.pairs) +
         " in_lexicon_folded=" + share(counts.in_lexicon_folded, counts.pairs);
}

// The direct comparison comes first and spares the folding when the texts are already equal.
bool same_visible_word(std::string_view candidate, std::string_view expected) {
  return candidate == expected || fold_lookalike_khmer(candidate) == fold_lookalike_khmer(expected);
}

// Keeps the candidates as they are and appends phrase texts not yet listed: {a, b} with phrases
// {b, c} gives {a, b, c}. New phrases therefore rank below the candidates, and after ten or more
// candidates they no longer affect the figures of count_list.
std::vector<std::string> merged_candidate_texts(const std::vector<std::string>& candidates,
                                                const std::vector<Candidate>& phrases) {
  std::vector<std::string> texts = candidates;
  std::unordered_set<std::string> listed(candidates.begin(), candidates.end());
  for (const Candidate& phrase : phrases) {
    if (listed.insert(phrase.text).second) texts.push_back(phrase.text);
  }
  return texts;
}

// Adds one pair's result to the figures, looking at the first ten texts. The exact and folded
// searches run separately because they can stop at different places. If the first text is only a
// lookalike and the second is exact, the pair adds to top10, folded_top1 and folded_top10, but not
// to top1.
void count_list(const std::vector<std::string>& texts, std::string_view expected,
                ListFigures& figures) {
  const std::size_t shown = std::min<std::size_t>(texts.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    if (texts[i] != expected) continue;
    if (i == 0) ++figures.top1;
    ++figures.top10;
    break;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    if (!same_visible_word(texts[i], expected)) continue;
    if (i == 0) ++figures.folded_top1;
    ++figures.folded_top10;
    break;
  }
}

std::string format_list_figures(std::string_view name, const ListFigures& figures,
                                std::size_t pairs) {
  return std::string(name) + " top1=" + share(figures.top1, pairs) +
         " top10=" + share(figures.top10, pairs) +
         " folded_top1=" + share(figures.folded_top1, pairs) +
         " folded_top10=" + share(figures.folded_top10, pairs);
}

namespace {

constexpr std::string_view kEvalUsage =
    "usage: lotrevan-data eval FILE [--engine phase-a|live|visible|commit] "
    "[--list candidates|phrases|both] [--misses OUT]";

// Columns are roman text, expected word, rank, and up to three leading results. The rank counts
// from 1 and uses the folded comparison over the whole list, not just ten places, so a word in
// position 14 shows as 14; "-" means it was not found.
std::string miss_line(const EvalPair& pair, const std::vector<std::string>& texts) {
  std::string line(pair.roman);
  line += '\t';
  line += pair.khmer;
  line += '\t';
  // 0 means not found yet, and it also ends the search: the loop stops once a rank is set.
  std::size_t rank = 0;
  for (std::size_t i = 0; i < texts.size() && rank == 0; ++i) {
    if (same_visible_word(texts[i], pair.khmer)) rank = i + 1;
  }
  line += rank == 0 ? std::string("-") : std::to_string(rank);
  for (std::size_t i = 0; i < 3 && i < texts.size(); ++i) {
    line += '\t';
    line += sanitize_control_whitespace(texts[i]);
  }
  line += '\n';
  return line;
}

}  // namespace

int eval_command(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::optional<std::string> role;
  std::optional<std::string> misses_path;
  EvalList list = EvalList::Both;
  bool usage_error = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Matches the current argument against one option in either form, "--list both" or
    // "--list=both". The first form advances `i`, so the loop skips the value. When the value is
    // missing, it sets usage_error and returns nullopt.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= args.size()) {
          usage_error = true;
          return std::nullopt;
        }
        return args[++i];
      }
      const std::string prefix = std::string(name) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("--engine")) {
      role = *v;
    } else if (auto v = value("--misses")) {
      misses_path = *v;
    } else if (auto v = value("--list")) {
      if (*v == "candidates") {
        list = EvalList::Candidates;
      } else if (*v == "phrases") {
        list = EvalList::Phrases;
      } else if (*v == "both") {
        list = EvalList::Both;
      } else {
        usage_error = true;
      }
    } else if (!usage_error) {
      files.push_back(arg);
    }
  }
  // Exactly one file is required. --misses needs --engine, because misses come from decoding and
  // without a role nothing is decoded.
  if (usage_error || files.size() != 1 || (role && role->empty()) ||
      (misses_path && (misses_path->empty() || !role))) {
    print_line(stderr, kEvalUsage);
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
  print_line(stdout, format_eval(*counts));
  // The lexicon figures are printed by now; without a role the run ends here and no engine is
  // built.
  if (!role) return 0;
  auto engine = engine_for_role(*role);
  if (!engine) {
    print_line(stderr, engine.error());
    return 1;
  }
  auto pairs = parse_eval_pairs(*text);
  if (!pairs) {
    print_line(stderr, files[0] + ": " + pairs.error());
    return 1;
  }
  const bool with_candidates = list != EvalList::Phrases;
  const bool with_phrases = list != EvalList::Candidates;
  const UserHistory history;
  EngineFigures figures;
  std::string misses;
  for (const EvalPair& pair : *pairs) {
    ++figures.pairs;
    std::vector<std::string> candidates;
    std::vector<Candidate> phrases;
    if (with_candidates) candidates = decode_by_mode(*engine, pair.roman, history);
    if (with_phrases) phrases = hybrid_decode(*engine, pair.roman, history);
    std::vector<std::string> shown;
    // The lists are scored before they are moved into `shown`; the moves below leave them
    // unusable.
    if (with_candidates) count_list(candidates, pair.khmer, figures.candidates);
    if (with_phrases) {
      std::vector<std::string> phrase_texts;
      for (const Candidate& phrase : phrases) phrase_texts.push_back(phrase.text);
      count_list(phrase_texts, pair.khmer, figures.phrases);
      // `shown` is the list that decides a miss: the merged one for "both", otherwise the single
      // list asked for.
      shown = list == EvalList::Both ? merged_candidate_texts(candidates, phrases)
                                     : std::move(phrase_texts);
      if (list == EvalList::Both) count_list(shown, pair.khmer, figures.merged);
    } else {
      shown = std::move(candidates);
    }
    // A pair is a miss when its first result is not the expected word, even if the word comes
    // second. A first result that differs only by lookalike spelling is not a miss, although it
    // does not count for the exact top1.
    if (misses_path && (shown.empty() || !same_visible_word(shown.front(), pair.khmer))) {
      misses += miss_line(pair, shown);
    }
  }
  if (with_candidates) {
    print_line(stdout, format_list_figures("candidates", figures.candidates, figures.pairs));
  }
  if (with_phrases) {
    print_line(stdout, format_list_figures("phrases", figures.phrases, figures.pairs));
  }
  if (list == EvalList::Both) {
    print_line(stdout, format_list_figures("both", figures.merged, figures.pairs));
  }
  if (misses_path) {
    // The write happens even with no misses, so a clean run passes an empty text. The figures are
    // already printed if it fails, and the status is then 1.
    auto written = write_whole_file(*misses_path, misses);
    if (!written) {
      print_line(stderr, written.error());
      return 1;
    }
  }
  return 0;
}

}  // namespace lotrevan
