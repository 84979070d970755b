#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/src/bytes.h"
#include "common/src/error.h"

namespace lotrevan {

// One record of the compiled lexicon (RLX1 or RLX2). The texts are views into the bytes the
// record was read from (the built-in blob lives as long as the process), or into texts
// that whoever makes the record keeps alive as long as the record.
struct CompiledLexiconEntry {
  std::string_view key;
  std::string_view target;
  std::string_view tag;
  std::uint32_t frequency = 1;

  friend bool operator==(const CompiledLexiconEntry&, const CompiledLexiconEntry&) = default;
};

// A word with its count, as the next-word statistics list them. Like the compiled entries,
// the words are views into the parsed bytes.
struct WordCount {
  std::string_view word;
  std::uint32_t count = 0;

  friend bool operator==(const WordCount&, const WordCount&) = default;
};

// Word and word-pair counts of a text corpus. Both kinds of list are ordered
// by count descending, then by the word in text order.
struct NextWordStats {
  std::vector<WordCount> word_counts_sorted;
  std::unordered_map<std::string_view, std::uint32_t> unigram_counts;
  std::unordered_map<std::string_view, std::vector<WordCount>> next_words;
};

// The records of a compiled lexicon blob, in blob order; they view `blob`, which must outlive
// them.
DataResult<std::vector<CompiledLexiconEntry>> parse_compiled_lexicon(ByteView blob);

// NUL-terminated UTF-8 text at `cursor`; the cursor moves past the NUL only on success.
DataResult<std::string> read_nws_string(ByteView bytes, std::size_t& cursor);

// Little-endian u32 at `cursor`; the cursor moves by 4 only on success.
DataResult<std::uint32_t> read_nws_u32(ByteView bytes, std::size_t& cursor);

// True when `a` comes before `b` in the lists of NextWordStats.
bool word_count_before(const WordCount& a, const WordCount& b);

// The next-word statistics of an NWS1 blob; they view `blob`, which must outlive them.
DataResult<NextWordStats> parse_next_word_stats(ByteView blob);

// The same over the data built into the program.
DataResult<std::vector<CompiledLexiconEntry>> parse_builtin_compiled_lexicon();
DataResult<NextWordStats> parse_builtin_next_word_stats();

}  // namespace lotrevan
