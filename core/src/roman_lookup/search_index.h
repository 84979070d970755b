#pragma once

#include <cstdint>
#include <map>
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

// One distinct key of the n-gram index; its position is its document number,
// the same for every n.
struct SearchIndexNGramDoc {
  std::string normalized;
  std::string input_key;  // the first input key that normalized to it
};

// One (document, count) of a gram's postings: the gram occurs `count` times in the document.
struct SearchIndexPosting {
  std::uint32_t doc = 0;
  std::uint32_t count = 0;  // kHugeCount: the count is in SearchIndexGrams::huge_counts
};

// The grams of one length with their postings, laid out densely: a query walks
// a few long runs of postings, and flat arrays keep that walk in cache.
struct SearchIndexGrams {
  static constexpr std::uint32_t kHugeCount = 0xFFFFFFFF;
  static constexpr std::uint8_t kSmallNormCap = 255;

  std::vector<std::string> grams;            // ascending by bytes
  std::vector<std::uint32_t> starts;         // run of grams[i]: starts[i]..starts[i + 1]
  std::vector<SearchIndexPosting> postings;  // ascending by document within a run
  std::unordered_map<std::uint64_t, std::uint64_t> huge_counts;  // posting index → count
  std::vector<double> norms;  // by document: sqrt of the sum of its counts squared
  // The same sums (norms squared) capped at kSmallNormCap: a compact lower
  // bound of every norm that a query can read for each document it meets.
  std::vector<std::uint8_t> small_norm_squares;
  std::vector<std::uint64_t> max_counts;  // by gram: the largest count of its run

  struct Run {
    std::span<const SearchIndexPosting> postings;
    std::uint64_t max_count = 0;
  };
  // The run of postings of `gram`, empty when no document holds it.
  Run find(std::string_view gram) const;
};

// Character 2- and 3-grams scored by cosine, the best 50 rescored by edit distance.
struct SearchIndexNGram {
  std::vector<SearchIndexNGramDoc> docs;  // the distinct keys by document number
  std::uint64_t min_n = 2;
  std::uint64_t max_n = 3;
  std::vector<SearchIndexGrams> grams;  // grams[n - min_n]; empty over no keys
  bool rerank = true;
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
  using NGramDoc = SearchIndexNGramDoc;
  using NGram = SearchIndexNGram;
  using SymSpellKey = SearchIndexSymSpellKey;
  using SymSpell = SearchIndexSymSpell;

  std::variant<NGram, SymSpell> index;

  static SearchIndex build(const std::vector<std::string>& keys, SearchIndexKind kind);
  // The kind that LOTREVAN_SEARCH_INDEX selects at this build.
  static SearchIndex build(const std::vector<std::string>& keys);
  // At most 20 hits, best first.
  std::vector<SearchIndexHit> search(std::string_view query) const;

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
