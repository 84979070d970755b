#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace lotrevan {

// One answer of the index: similarity from 0 to 1 and the input key as given to the build.
struct SearchIndexHit {
  double score = 0.0;
  std::string input_key;

  friend bool operator==(const SearchIndexHit&, const SearchIndexHit&) = default;
};

// The same answer as views into the index, with the key's normal form (normalize_roman of the
// input key), which the index holds anyway: the fuzzy search needs both and no copy of either.
struct SearchIndexKeyHit {
  double score = 0.0;
  std::string_view input_key;
  std::string_view normalized;
};

// A document that holds a gram more than once: the run of the gram lists the
// document once, as if with count 1, and this the whole count.
struct SearchIndexExtraCount {
  std::uint32_t doc = 0;
  std::uint32_t count = 0;  // at least 2
};

// The grams of one length with their postings, laid out densely: a query walks
// a few long runs of document numbers, and flat arrays keep that walk in cache.
// Document numbers are kept as their low 16 bits, a run being cut into blocks
// of 65536 documents. Nearly every gram holds only bytes of the index's
// alphabet and is found by its code; the others (non-ASCII characters) are
// found by their text.
struct SearchIndexGrams {
  static constexpr std::uint32_t kNoRun = 0xFFFFFFFF;
  static constexpr std::uint32_t kBlockBits = 16;
  static constexpr std::uint8_t kNormSquareCap = 0xFF;

  std::uint64_t n = 0;
  std::vector<std::uint32_t> code_runs;   // by code: the gram's run, or kNoRun
  std::vector<std::string> other_grams;   // ascending by bytes
  std::vector<std::uint32_t> other_runs;  // the run of other_grams[i]
  std::uint32_t blocks = 0;               // blocks of documents, the same for every run
  // Run r, block b: the documents b × 65536 + lows[i] for i in
  // block_starts[r × blocks + b]..block_starts[r × blocks + b + 1], ascending.
  std::vector<std::uint32_t> block_starts;
  std::vector<std::uint16_t> lows;
  std::vector<std::uint32_t> extra_starts;    // run r: extras[extra_starts[r]..[r + 1])
  std::vector<SearchIndexExtraCount> extras;  // ascending by document within a run
  std::vector<std::uint32_t> max_counts;      // by run: the largest count of the gram in a document
  // By document: the sum of its counts squared (its norm squared), capped at
  // kNormSquareCap; the norms of the capped ones are in large_norms.
  std::vector<std::uint8_t> norm_squares;
  std::vector<std::pair<std::uint32_t, double>> large_norms;  // ascending by document

  struct Run {
    const std::uint16_t* lows = nullptr;
    const std::uint32_t* block_starts = nullptr;  // blocks + 1 of them
    std::span<const SearchIndexExtraCount> extras;
    std::uint64_t max_count = 0;
    std::uint32_t blocks = 0;
    // The number of documents in the run.
    std::size_t size() const {
      return block_starts == nullptr ? 0 : block_starts[blocks] - block_starts[0];
    }
  };
  Run run(std::uint32_t r) const;
  // The square root of the sum of document d's counts squared. Inline: the
  // search computes it for every document that passes its norm test.
  double norm(std::uint32_t d) const {
    const std::uint8_t square = norm_squares[d];
    if (square != kNormSquareCap) return std::sqrt(static_cast<double>(square));
    return large_norm(d);
  }
  // The norm of a document whose norm squared is capped.
  double large_norm(std::uint32_t d) const;
  std::size_t doc_count() const { return norm_squares.size(); }
};

// Character 2- and 3-grams scored by cosine, the best 50 rescored by edit distance.
// A document number names one distinct key, the same for every n.
struct SearchIndexNGram {
  static constexpr std::uint8_t kNoSymbol = 0xFF;

  // The normalized keys one after another: document d is
  // texts[text_starts[d]..text_starts[d + 1]).
  std::string texts;
  std::vector<std::uint32_t> text_starts;
  // The first input key that normalized to each document, for the few where
  // it differs from the normalized key: input_docs ascending, the i-th one's
  // key input_texts[input_starts[i]..input_starts[i + 1]).
  std::vector<std::uint32_t> input_docs;
  std::string input_texts;
  std::vector<std::uint32_t> input_starts{0};
  // Gram codes: each ASCII byte of the keys (and the padding) has a symbol,
  // numbered in byte order, so that codes of one length sort as their texts.
  std::array<std::uint8_t, 128> symbols{};
  std::uint32_t symbol_count = 0;
  std::uint64_t min_n = 2;
  std::uint64_t max_n = 3;
  std::vector<SearchIndexGrams> grams;  // grams[n - min_n]; empty over no keys
  bool rerank = true;

  std::size_t doc_count() const { return text_starts.empty() ? 0 : text_starts.size() - 1; }
  std::string_view normalized(std::size_t d) const {
    return std::string_view(texts).substr(text_starts[d], text_starts[d + 1] - text_starts[d]);
  }
  std::string_view input_key(std::size_t d) const;
  // The run of `gram` in `table`, kNoRun when no document holds it.
  std::uint32_t find_run(const SearchIndexGrams& table, std::string_view gram) const;
};

struct SearchIndexSymSpellKey {
  std::string normalized;
  std::string input_key;
};

// Deletion text → positions of the keys whose deletion list holds it. The
// texts are filed by a 32-bit hash and not stored: a lexicon has millions of
// deletion texts, and a map of owned strings would take seconds to build and
// hundreds of megabytes. Every position found under a hash is checked against
// the deletion text itself before it counts (see SearchIndex::search), so a
// hash shared by two texts costs a check, never a wrong candidate.
struct SymSpellDeletes {
  std::vector<std::uint32_t> hashes;     // distinct hashes, ascending
  std::vector<std::uint32_t> starts;     // run of hashes[i] in `positions`: starts[i]..starts[i+1]
  std::vector<std::uint32_t> positions;  // ascending within each run, each at most once
  std::vector<std::uint32_t> buckets;    // first index in `hashes` for each value of the top bits

  // The positions filed under `text`'s hash (a superset of those filed under the text).
  std::span<const std::uint32_t> find(std::string_view text) const;
};

// The hash the deletion lists are filed by.
std::uint32_t symspell_text_hash(std::string_view text);

// Every deletion of up to two characters, candidates scored by edit distance.
struct SearchIndexSymSpell {
  std::vector<SearchIndexSymSpellKey> keys;
  std::unordered_map<std::string, std::uint64_t> positions;
  SymSpellDeletes deletes;
  std::uint64_t max_distance = 2;
  bool verify = true;
  // Longest indexed key in characters: a query longer than this plus
  // max_distance can share no deletion with any key, so it is answered
  // without generating its deletions.
  std::uint64_t max_key_chars = 0;
};

// Which index a build makes: the character 2- and 3-gram index or the deletion index.
enum class SearchIndexKind : std::uint8_t { NGram, SymSpell };

// The kind a value of LOTREVAN_SEARCH_INDEX selects (null: unset).
SearchIndexKind search_index_kind_for(const char* value);

// The same, reading LOTREVAN_SEARCH_INDEX now.
SearchIndexKind search_index_kind();

// Fuzzy index over normalized romanized keys. The variant is chosen at the build and never
// changes afterwards.
struct SearchIndex {
  using NGram = SearchIndexNGram;
  using SymSpellKey = SearchIndexSymSpellKey;
  using SymSpell = SearchIndexSymSpell;

  std::variant<NGram, SymSpell> index;

  static SearchIndex build(const std::vector<std::string>& keys, SearchIndexKind kind);
  // The kind that LOTREVAN_SEARCH_INDEX selects at this build.
  static SearchIndex build(const std::vector<std::string>& keys);
  // At most 20 hits, best first.
  std::vector<SearchIndexHit> search(std::string_view query) const;
  // The same hits as views, valid as long as the index; no two name one key.
  std::vector<SearchIndexKeyHit> search_keys(std::string_view query) const;

  bool is_symspell() const { return std::holds_alternative<SymSpell>(index); }
};

// The distinct n-character windows of "-text-" with their counts, in order of first occurrence.
std::vector<std::pair<std::string, std::uint64_t>> char_ngrams(std::string_view text,
                                                               std::uint64_t n);
// The text and all its deletions of up to max_distance (at most 2) characters, sorted, distinct.
std::vector<std::string> symspell_deletes(std::string_view text, std::uint64_t max_distance);
// 1 − edit distance / longer length, over characters; 1.0 for two empty texts.
double levenshtein_similarity(std::string_view a, std::string_view b);

}  // namespace lotrevan
