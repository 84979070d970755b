#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "tools/data/inspect/eval_pairs.h"

namespace lotrevan {

// How many pairs of an evaluation file the lexicon reaches.
struct EvalCounts {
  std::size_t pairs = 0;
  std::size_t in_lexicon = 0;         // the Khmer word is a target of the lexicon
  std::size_t key_recall = 0;         // ...of an entry found by a variant other than "sk:"
  std::size_t skeleton_recall = 0;    // ...of an entry found by any variant
  std::size_t in_lexicon_folded = 0;  // a target looks like the Khmer word (fold_lookalike_khmer)
};

// Measures `roman<TAB>khmer` lines (the first line is a header; blank lines are skipped) against
// an image. A line without a tab is an error naming its line number.
std::expected<EvalCounts, std::string> evaluate_pairs(const DictionaryImage& image,
                                                      std::string_view text);

// "pairs=N in_lexicon=R key_recall=R skeleton_recall=R in_lexicon_folded=R", each R a share
// with four decimals.
std::string format_eval(const EvalCounts& counts);

// Whether a candidate shows the expected word: equal texts, or texts that fold to one.
bool same_visible_word(std::string_view candidate, std::string_view expected);

// The list the session shows: the candidates, then the phrase texts not already listed.
std::vector<std::string> merged_candidate_texts(const std::vector<std::string>& candidates,
                                                const std::vector<Candidate>& phrases);

// How often the expected word is first and among the first ten of one list, by equal text
// (plain) and by same_visible_word (folded).
struct ListFigures {
  std::size_t top1 = 0;
  std::size_t top10 = 0;
  std::size_t folded_top1 = 0;
  std::size_t folded_top10 = 0;
};

enum class EvalList { Candidates, Phrases, Both };

// An engine's figures over the pairs: decode_by_mode's candidates, hybrid_decode's phrases and
// the two merged; the lists not asked for stay zero.
struct EngineFigures {
  std::size_t pairs = 0;
  ListFigures candidates;
  ListFigures phrases;
  ListFigures merged;
};

// Counts one list's ranks of the expected word into `figures`.
void count_list(const std::vector<std::string>& texts, std::string_view expected,
                ListFigures& figures);

// "NAME top1=R top10=R folded_top1=R folded_top10=R".
std::string format_list_figures(std::string_view name, const ListFigures& figures,
                                std::size_t pairs);

// lotrevan-data eval FILE [--engine ROLE] [--list candidates|phrases|both] [--misses OUT]: the
// lexicon figures on one line, then with an engine one line per list. --misses writes each pair
// whose word is not first (folded) in the last list measured, with its rank and first three
// candidates.
int eval_command(const std::vector<std::string>& args);

}  // namespace lotrevan
