#include "core/src/roman_lookup/search_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>
#include <optional>

#include "common/src/aside.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/normalization.h"

namespace lotrevan {

namespace {

constexpr std::size_t kMaxResults = 20;
constexpr std::size_t kRerankDepth = 50;
constexpr double kMinScore = 0.33;

// Byte offsets of the characters of a text, plus its end: character i spans
// [starts[i], starts[i + 1]). Continuation bytes never start a character.
std::vector<std::size_t> char_bounds(std::string_view text) {
  std::vector<std::size_t> bounds;
  bounds.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(text.size());
  return bounds;
}

// The byte after the character that starts at `pos`.
std::size_t next_char(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// FNV-1a over the bytes of one or more pieces, with a final mix so that the
// top bits (the bucket) are well spread.
struct TextHash {
  std::uint64_t state = 14695981039346656037ull;
  void add(std::string_view piece) {
    for (const char c : piece) {
      state ^= static_cast<unsigned char>(c);
      state *= 1099511628211ull;
    }
  }
  std::uint32_t finish() const {
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }
};

constexpr unsigned kBucketBits = 16;
std::size_t bucket_of(std::uint32_t hash) {
  return static_cast<std::size_t>(hash >> (32 - kBucketBits));
}

// One deletion text of one key: its hash and the key's position.
struct DeletionEntry {
  std::uint32_t hash;
  std::uint32_t position;
};

// True when `t` is `key` with at most `distance` of its characters removed,
// that is when `t` is really in the deletion list of `key`.
bool is_deletion_of(std::string_view t, std::string_view key, std::uint64_t distance) {
  std::size_t i = 0;
  std::uint64_t skipped = 0;
  for (std::size_t j = 0; j < key.size();) {
    const std::size_t j_next = next_char(key, j);
    if (i < t.size()) {
      const std::size_t i_next = next_char(t, i);
      if (t.substr(i, i_next - i) == key.substr(j, j_next - j)) {
        i = i_next;
        j = j_next;
        continue;
      }
    }
    if (++skipped > distance) return false;
    j = j_next;
  }
  return i == t.size();
}

// Edit distance row by row with two rows of |a| + 1 counters; short texts
// (nearly every key) keep their rows on the stack.
template <typename Char>
std::uint64_t edit_distance(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  constexpr std::size_t kStackRow = 64;
  std::array<std::uint64_t, 2 * (kStackRow + 1)> stack_rows;
  std::vector<std::uint64_t> heap_rows;
  std::uint64_t* prev = stack_rows.data();
  if (a.size() > kStackRow) {
    heap_rows.resize(2 * (a.size() + 1));
    prev = heap_rows.data();
  }
  std::uint64_t* cur = prev + a.size() + 1;
  for (std::size_t i = 0; i <= a.size(); ++i) prev[i] = i;
  for (std::size_t j = 1; j <= b.size(); ++j) {
    cur[0] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      const std::uint64_t substitution = prev[i - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[i] = std::min({prev[i] + 1, cur[i - 1] + 1, substitution});
    }
    std::swap(prev, cur);
  }
  return prev[a.size()];
}

// Edit distance of two ASCII texts, `a` at most 64 bytes long, by the
// bit-parallel method: one word holds a whole column of the table as the +1
// and -1 steps between its rows, so each byte of `b` costs a few word
// operations instead of a row of |a| cells.
// The bytes' positions in a text of at most 64 ASCII bytes, a word by byte.
using MatchMasks = std::array<std::uint64_t, 128>;

MatchMasks match_masks(std::string_view a) {
  MatchMasks match{};
  for (std::size_t i = 0; i < a.size(); ++i) match[static_cast<unsigned char>(a[i])] |= 1ull << i;
  return match;
}

// The distance from the text of `m` bytes whose masks are `match` to `b`.
std::uint64_t bit_parallel_distance(const MatchMasks& match, std::size_t m, std::string_view b) {
  if (m == 0) return b.size();
  const std::uint64_t last = 1ull << (m - 1);
  std::uint64_t plus = ~0ull;  // rows where the column steps up by one
  std::uint64_t minus = 0;     // rows where it steps down by one
  std::uint64_t distance = m;
  for (const char c : b) {
    const std::uint64_t eq = match[static_cast<unsigned char>(c)];
    const std::uint64_t xv = eq | minus;
    const std::uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
    std::uint64_t horizontal_plus = minus | ~(xh | plus);
    std::uint64_t horizontal_minus = plus & xh;
    if (horizontal_plus & last) {
      ++distance;
    } else if (horizontal_minus & last) {
      --distance;
    }
    // Row 0 of the table counts the bytes of b, one more in every column.
    horizontal_plus = (horizontal_plus << 1) | 1;
    horizontal_minus <<= 1;
    plus = horizontal_minus | ~(xv | horizontal_plus);
    minus = horizontal_plus & xv;
  }
  return distance;
}

std::uint64_t bit_parallel_distance(std::string_view a, std::string_view b) {
  if (a.empty()) return b.size();
  return bit_parallel_distance(match_masks(a), a.size(), b);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

double similarity_from(std::uint64_t distance, std::uint64_t longer) {
  return 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

// levenshtein_similarity where only scores of at least kMinScore matter: when
// the length difference alone (a lower bound of the distance) already puts the
// score below the threshold, that bound is returned without the quadratic
// distance. Every caller drops such hits, so results do not change, and a very
// long query costs no more than its length.
double similarity_for_cut(std::string_view a, std::string_view b) {
  const std::uint64_t la = char_count(a);
  const std::uint64_t lb = char_count(b);
  if (la == 0 && lb == 0) return 1.0;
  const std::uint64_t longer = std::max(la, lb);
  const double bound = similarity_from(longer - std::min(la, lb), longer);
  if (bound < kMinScore) return bound;
  return levenshtein_similarity(a, b);
}

// similarity_for_cut(text, query) for many texts against one query: the
// query's length, its alphabet and (ASCII, at most 64 bytes) its match masks
// are found once, and ASCII texts take the ASCII forms without a rescan.
class QuerySimilarity {
 public:
  explicit QuerySimilarity(std::string_view query)
      : query_(query), ascii_(is_ascii(query)), masked_(ascii_ && query.size() <= 64) {
    if (masked_) masks_ = match_masks(query);
  }

  double operator()(std::string_view text) const {
    if (!ascii_ || !is_ascii(text)) return similarity_for_cut(text, query_);
    // As levenshtein_similarity's ASCII form, one byte one character.
    const std::size_t la = text.size();
    const std::size_t lb = query_.size();
    if (la == 0 && lb == 0) return 1.0;
    const std::size_t longer = std::max(la, lb);
    const double bound = similarity_from(longer - std::min(la, lb), longer);
    if (bound < kMinScore) return bound;
    std::uint64_t distance = 0;
    if (la <= lb) {
      // The text is the shorter, as levenshtein_similarity picks it on equal lengths.
      distance = la <= 64 ? bit_parallel_distance(text, query_) : edit_distance(text, query_);
    } else {
      distance = masked_ ? bit_parallel_distance(masks_, lb, text) : edit_distance(text, query_);
    }
    return similarity_from(distance, longer);
  }

 private:
  std::string_view query_;
  bool ascii_;
  bool masked_;
  MatchMasks masks_{};
};

// Working buffers of char_ngrams, reused across the keys of a build.
struct GramWork {
  std::string padded;
  std::vector<std::size_t> bounds;
  std::vector<std::pair<std::string_view, std::uint64_t>> grams;  // views into `padded`
};

// char_ngrams into `work.grams`, whose views stay valid until the next call.
void gram_windows(std::string_view text, std::uint64_t n, GramWork& work) {
  work.grams.clear();
  work.padded.clear();
  work.padded.push_back('-');
  work.padded.append(text);
  work.padded.push_back('-');
  while (work.padded.size() < n) work.padded.push_back('-');
  if (n == 0) return;
  work.bounds.clear();
  for (std::size_t i = 0; i < work.padded.size(); ++i) {
    if ((static_cast<unsigned char>(work.padded[i]) & 0xC0) != 0x80) work.bounds.push_back(i);
  }
  work.bounds.push_back(work.padded.size());
  const std::size_t chars = work.bounds.size() - 1;
  if (chars < n) return;
  const std::size_t windows = chars - n + 1;
  const auto window_at = [&](std::size_t start) {
    return std::string_view(work.padded.data() + work.bounds[start],
                            work.bounds[start + n] - work.bounds[start]);
  };
  if (windows <= 32) {
    // Keys are short: a linear scan beats building a map.
    for (std::size_t start = 0; start < windows; ++start) {
      const std::string_view window = window_at(start);
      auto it = std::find_if(work.grams.begin(), work.grams.end(), [&](const auto& gram) {
        // Cheap tests first: most windows differ in their last byte.
        return gram.first.size() == window.size() && gram.first.back() == window.back() &&
               gram.first == window;
      });
      if (it == work.grams.end()) {
        work.grams.emplace_back(window, 1);
      } else {
        ++it->second;
      }
    }
    return;
  }
  std::unordered_map<std::string_view, std::size_t> slot;
  for (std::size_t start = 0; start < windows; ++start) {
    const std::string_view window = window_at(start);
    const auto [it, inserted] = slot.emplace(window, work.grams.size());
    if (inserted) {
      work.grams.emplace_back(window, 1);
    } else {
      ++work.grams[it->second].second;
    }
  }
}

// A hash of a key's text a word at a time, for finding repeated keys.
std::uint32_t key_hash(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = (h ^ word) * 0x94D049BB133111EBull;
  }
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(h ^ (h >> 31));
}

// The distinct normalized keys of `keys` in first-seen order, each with its
// first input key, found again through an open-addressing table of document
// numbers over the text buffer (no string per key).
void add_documents(const std::vector<std::string>& keys, SearchIndex::NGram& index) {
  // All keys normalized first, with their hashes, so that the table's probes
  // (scattered over megabytes) can be fetched ahead.
  std::string all;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> hashes;
  ends.reserve(keys.size());
  hashes.reserve(keys.size());
  all.reserve(
      std::accumulate(keys.begin(), keys.end(), std::size_t{0},
                      [](std::size_t sum, const std::string& key) { return sum + key.size(); }));
  for (const std::string& key : keys) {
    const std::size_t begin = all.size();
    if (is_ascii(key)) {
      // normalize_roman on ASCII, without building a string: letters
      // lower-cased; letters, digits, space, comma and underscore kept.
      for (char c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '_') {
          all.push_back(c);
        }
      }
    } else {
      all.append(normalize_roman(key));
    }
    ends.push_back(static_cast<std::uint32_t>(all.size()));
    hashes.push_back(key_hash(std::string_view(all).substr(begin)));
  }
  // A slot holds a document number and its text's hash, so that a probe
  // compares texts only when the hashes agree.
  struct Slot {
    std::uint32_t doc;
    std::uint32_t hash;
  };
  constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  constexpr std::size_t kAhead = 16;
  std::size_t capacity = 16;
  while (capacity < 2 * keys.size()) capacity <<= 1;
  const std::size_t mask = capacity - 1;
  std::vector<Slot> slots(capacity, Slot{kEmpty, 0});
  index.texts.reserve(all.size());
  index.text_starts.reserve(keys.size() + 1);
  index.text_starts.push_back(0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + kAhead < keys.size()) __builtin_prefetch(&slots[hashes[k + kAhead] & mask]);
    const std::size_t begin = k == 0 ? 0 : ends[k - 1];
    const std::string_view normalized = std::string_view(all).substr(begin, ends[k] - begin);
    const std::uint32_t hash = hashes[k];
    std::size_t slot = hash & mask;
    bool known = false;
    for (;; slot = (slot + 1) & mask) {
      const Slot held = slots[slot];
      if (held.doc == kEmpty) break;
      if (held.hash == hash && index.normalized(held.doc) == normalized) {
        known = true;
        break;
      }
    }
    if (known) continue;
    const auto d = static_cast<std::uint32_t>(index.doc_count());
    slots[slot] = {d, hash};
    index.texts.append(normalized);
    index.text_starts.push_back(static_cast<std::uint32_t>(index.texts.size()));
    if (keys[k] != normalized) {
      index.input_docs.push_back(d);
      index.input_texts.append(keys[k]);
      index.input_starts.push_back(static_cast<std::uint32_t>(index.input_texts.size()));
    }
  }
  index.texts.shrink_to_fit();
  index.text_starts.shrink_to_fit();
}

// Symbols for every ASCII byte of the keys and for the padding, in byte order.
void assign_symbols(SearchIndex::NGram& index) {
  std::array<bool, 128> present{};
  present['-'] = true;
  for (const char c : index.texts) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) present[byte] = true;
  }
  index.symbols.fill(SearchIndex::NGram::kNoSymbol);
  for (std::size_t byte = 0; byte < present.size(); ++byte) {
    if (present[byte]) index.symbols[byte] = static_cast<std::uint8_t>(index.symbol_count++);
  }
}

// Codes of n symbols are used while there are at most this many.
constexpr std::uint64_t kMaxCodes = std::uint64_t{1} << 21;

std::uint64_t code_count_of(const SearchIndex::NGram& index, std::uint64_t n) {
  std::uint64_t count = 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    count *= index.symbol_count;
    if (count > kMaxCodes) return 0;
  }
  return count;
}

// The code of an ASCII gram, or nullopt when a byte is outside the alphabet.
std::optional<std::uint32_t> gram_code(const SearchIndex::NGram& index, std::string_view gram) {
  std::uint32_t code = 0;
  for (const char c : gram) {
    const std::uint8_t symbol = index.symbols[static_cast<unsigned char>(c)];
    if (symbol == SearchIndex::NGram::kNoSymbol) return std::nullopt;
    code = code * index.symbol_count + symbol;
  }
  return code;
}

// The postings of one length by counting sort: one pass over the documents
// lists each one's distinct grams under integer keys and sizes every run, a
// second files the documents into their runs. A key is a gram's code, or for
// a gram with a non-ASCII character the code count plus its number in order
// of first sight.
class GramTableBuilder {
 public:
  GramTableBuilder(const SearchIndex::NGram& index, std::uint64_t n)
      : index_(index), n_(n), code_count_(code_count_of(index, n)), states_(code_count_) {}

  SearchIndexGrams build() {
    const std::size_t doc_count = index_.doc_count();
    table_.n = n_;
    doc_keys_.reserve(index_.texts.size() + doc_count * (n_ > 2 ? 1 : 2));
    key_ends_.resize(doc_count);
    table_.norm_squares.reserve(doc_count);
    for (std::size_t d = 0; d < doc_count; ++d) {
      const std::size_t first = doc_keys_.size();
      const std::string_view text = index_.normalized(d);
      if (code_count_ != 0 && is_ascii(text)) {
        ascii_grams(text, static_cast<std::uint32_t>(d));
      } else {
        general_grams(text, static_cast<std::uint32_t>(d));
      }
      finish_doc(static_cast<std::uint32_t>(d), first);
    }
    lay_out();
    return std::move(table_);
  }

 private:
  // By key: the last document (plus one) that held the gram and its place
  // among that document's grams, and the number of documents that held it
  // (then, once laid out, the next place in its run).
  struct KeyState {
    std::uint32_t last_doc = 0;
    std::uint32_t slot = 0;
    std::uint32_t size = 0;
  };
  struct ExtraKey {
    std::uint32_t doc;
    std::uint32_t key;
    std::uint32_t count;
  };

  // One window of document d under `key`: a new gram of the document, or one
  // more of a gram it already holds.
  void add(std::uint32_t key, std::uint32_t d) {
    KeyState& state = states_[key];
    if (state.last_doc == d + 1) {
      ++counts_[state.slot];
      return;
    }
    state.last_doc = d + 1;
    state.slot = static_cast<std::uint32_t>(counts_.size());
    ++state.size;
    doc_keys_.push_back(key);
    counts_.push_back(1);
  }

  void ascii_grams(std::string_view text, std::uint32_t d) {
    const std::uint8_t pad = index_.symbols['-'];
    padded_.clear();
    padded_.push_back(pad);
    for (const char c : text) padded_.push_back(index_.symbols[static_cast<unsigned char>(c)]);
    padded_.push_back(pad);
    while (padded_.size() < n_) padded_.push_back(pad);
    const std::uint32_t width = index_.symbol_count;
    for (std::size_t start = 0; start + n_ <= padded_.size(); ++start) {
      std::uint32_t code = 0;
      for (std::size_t i = 0; i < n_; ++i) code = code * width + padded_[start + i];
      add(code, d);
    }
  }

  void general_grams(std::string_view text, std::uint32_t d) {
    gram_windows(text, n_, work_);
    for (const auto& [gram, count] : work_.grams) {
      std::uint64_t key = 0;
      if (code_count_ != 0 && is_ascii(gram)) {
        key = *gram_code(index_, gram);
      } else {
        const auto [it, inserted] = other_ids_.try_emplace(std::string(gram), other_texts_.size());
        if (inserted) {
          other_texts_.emplace_back(gram);
          states_.emplace_back();
        }
        key = code_count_ + it->second;
      }
      for (std::uint64_t i = 0; i < count; ++i) add(static_cast<std::uint32_t>(key), d);
    }
  }

  // The norm of document d, whose distinct grams (in order of first
  // occurrence) are doc_keys_ from `first` on, with their counts in counts_.
  void finish_doc(std::uint32_t d, std::size_t first) {
    double sum = 0.0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      const auto count = static_cast<std::uint64_t>(counts_[i]);
      sum += static_cast<double>(count * count);
      if (count > 1) extra_keys_.push_back({d, doc_keys_[first + i], counts_[i]});
    }
    counts_.clear();
    key_ends_[d] = static_cast<std::uint32_t>(doc_keys_.size());
    // The sum is a whole number: below the cap its square root is the norm's.
    if (sum < SearchIndexGrams::kNormSquareCap) {
      table_.norm_squares.push_back(static_cast<std::uint8_t>(sum));
    } else {
      table_.norm_squares.push_back(SearchIndexGrams::kNormSquareCap);
      table_.large_norms.emplace_back(d, std::sqrt(sum));
    }
  }

  void lay_out() {
    const std::size_t doc_count = index_.doc_count();
    // Runs in key order: the codes ascending (their texts' order), then the
    // other grams, found through their texts sorted.
    std::vector<std::uint32_t> run_of(states_.size(), SearchIndexGrams::kNoRun);
    std::uint32_t runs = 0;
    table_.code_runs.assign(code_count_, SearchIndexGrams::kNoRun);
    for (std::size_t code = 0; code < code_count_; ++code) {
      if (states_[code].size == 0) continue;
      run_of[code] = runs;
      table_.code_runs[code] = runs++;
    }
    const auto first_other_run = runs;
    for (std::size_t key = code_count_; key < states_.size(); ++key) run_of[key] = runs++;
    std::vector<std::uint32_t> other_order(other_texts_.size());
    std::iota(other_order.begin(), other_order.end(), 0);
    std::sort(other_order.begin(), other_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return other_texts_[a] < other_texts_[b]; });
    table_.other_grams.reserve(other_texts_.size());
    for (const std::uint32_t id : other_order) {
      table_.other_grams.push_back(std::move(other_texts_[id]));
      table_.other_runs.push_back(first_other_run + id);
    }

    std::vector<std::uint32_t> starts(runs + 1, 0);
    for (std::size_t key = 0; key < states_.size(); ++key) {
      if (run_of[key] != SearchIndexGrams::kNoRun) starts[run_of[key] + 1] = states_[key].size;
    }
    for (std::uint32_t r = 0; r < runs; ++r) starts[r + 1] += starts[r];
    for (std::size_t key = 0; key < states_.size(); ++key) {
      if (run_of[key] != SearchIndexGrams::kNoRun) states_[key].size = starts[run_of[key]];
    }
    constexpr unsigned kBits = SearchIndexGrams::kBlockBits;
    table_.blocks =
        static_cast<std::uint32_t>((doc_count + (std::size_t{1} << kBits) - 1) >> kBits);
    table_.block_starts.assign(std::size_t{runs} * table_.blocks + 1, starts[runs]);
    table_.lows.resize(starts[runs]);
    std::size_t at = 0;
    for (std::size_t d = 0; d < doc_count; ++d) {
      if ((d & ((std::size_t{1} << kBits) - 1)) == 0) {
        // A new block starts where each run has been filed to.
        const std::size_t b = d >> kBits;
        for (std::size_t key = 0; key < states_.size(); ++key) {
          const std::uint32_t r = run_of[key];
          if (r != SearchIndexGrams::kNoRun) {
            table_.block_starts[std::size_t{r} * table_.blocks + b] = states_[key].size;
          }
        }
      }
      const auto low = static_cast<std::uint16_t>(d);
      for (const std::size_t end = key_ends_[d]; at < end; ++at) {
        table_.lows[states_[doc_keys_[at]].size++] = low;
      }
    }

    // The counts above 1, by run then document (extra_keys_ is in document order).
    table_.extra_starts.assign(runs + 1, 0);
    table_.max_counts.assign(runs, 1);
    for (const ExtraKey& extra : extra_keys_) {
      const std::uint32_t r = run_of[extra.key];
      ++table_.extra_starts[r + 1];
      table_.max_counts[r] = std::max(table_.max_counts[r], extra.count);
    }
    for (std::uint32_t r = 0; r < runs; ++r) {
      table_.extra_starts[r + 1] += table_.extra_starts[r];
    }
    std::vector<std::uint32_t> extra_fill(table_.extra_starts.begin(),
                                          table_.extra_starts.end() - 1);
    table_.extras.resize(extra_keys_.size());
    for (const ExtraKey& extra : extra_keys_) {
      table_.extras[extra_fill[run_of[extra.key]]++] = {extra.doc, extra.count};
    }
  }

  const SearchIndex::NGram& index_;
  std::uint64_t n_;
  std::uint64_t code_count_;
  std::vector<KeyState> states_;
  SearchIndexGrams table_;
  std::vector<std::uint32_t>
      doc_keys_;  // every document's keys, document d's ending at key_ends_[d]
  std::vector<std::uint32_t> key_ends_;
  std::vector<std::uint32_t> counts_;  // of the current document's keys
  std::vector<ExtraKey> extra_keys_;   // the counts above 1, in document order
  std::vector<std::uint8_t> padded_;
  GramWork work_;
  std::unordered_map<std::string, std::size_t> other_ids_;
  std::vector<std::string> other_texts_;
};

SearchIndex::NGram build_ngram(const std::vector<std::string>& keys) {
  SearchIndex::NGram index;
  add_documents(keys, index);
  if (keys.empty()) return index;
  assign_symbols(index);
  // The tables of the gram lengths read the documents and write nothing shared: all but the
  // last are built on threads of their own beside it.
  const std::size_t tables = index.max_n >= index.min_n ? index.max_n - index.min_n + 1 : 0;
  index.grams.resize(tables);
  std::vector<std::future<void>> aside;
  const auto wait_aside = [&aside] {
    for (std::future<void>& table : aside) table.wait();
  };
  try {
    for (std::size_t t = 0; t + 1 < tables; ++t) {
      aside.push_back(run_aside(
          [&index, t] { index.grams[t] = GramTableBuilder(index, index.min_n + t).build(); }));
    }
    if (tables > 0) {
      index.grams[tables - 1] = GramTableBuilder(index, index.min_n + tables - 1).build();
    }
  } catch (...) {
    wait_aside();  // they refer to `index`
    throw;
  }
  wait_aside();
  for (std::future<void>& table : aside) table.get();
  return index;
}

// The hashes of every text of symspell_deletes(text, distance), repeats
// included, without building the texts.
void add_deletion_hashes(std::string_view text, std::uint64_t distance, std::uint32_t position,
                         std::vector<std::size_t>& bounds, std::vector<DeletionEntry>& out) {
  bounds.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(text.size());
  const std::size_t length = bounds.size() - 1;
  TextHash whole;
  whole.add(text);
  out.push_back({whole.finish(), position});
  if (distance >= 1) {
    for (std::size_t i = 0; i < length; ++i) {
      TextHash h;
      h.add(text.substr(0, bounds[i]));
      h.add(text.substr(bounds[i + 1]));
      out.push_back({h.finish(), position});
    }
  }
  if (distance >= 2) {
    for (std::size_t g = 0; g < length; ++g) {
      TextHash head;
      head.add(text.substr(0, bounds[g]));
      for (std::size_t i = g + 1; i < length; ++i) {
        TextHash h = head;
        h.add(text.substr(bounds[g + 1], bounds[i] - bounds[g + 1]));
        h.add(text.substr(bounds[i + 1]));
        out.push_back({h.finish(), position});
      }
    }
  }
}

SymSpellDeletes file_deletions(std::vector<DeletionEntry> entries) {
  SymSpellDeletes deletes;
  if (entries.empty()) return deletes;
  // Stable LSD radix sort by hash in three passes of at most 11 bits: the
  // entries come in ascending key position, so each hash's positions stay
  // ascending, and each pass writes to few enough places to stay in cache.
  {
    std::vector<DeletionEntry> scratch(entries.size());
    for (const unsigned shift : {0u, 11u, 22u}) {
      std::array<std::uint32_t, 2048> offsets{};
      for (const DeletionEntry& e : entries) ++offsets[(e.hash >> shift) & 2047];
      std::uint32_t sum = 0;
      for (std::uint32_t& offset : offsets) {
        const std::uint32_t count = offset;
        offset = sum;
        sum += count;
      }
      for (const DeletionEntry& e : entries) scratch[offsets[(e.hash >> shift) & 2047]++] = e;
      entries.swap(scratch);
    }
  }

  deletes.positions.reserve(entries.size());
  for (const DeletionEntry& e : entries) {
    if (deletes.hashes.empty() || deletes.hashes.back() != e.hash) {
      deletes.hashes.push_back(e.hash);
      deletes.starts.push_back(static_cast<std::uint32_t>(deletes.positions.size()));
    } else if (deletes.positions.back() == e.position) {
      continue;  // one key's list holding the same text (or hash) twice
    }
    deletes.positions.push_back(e.position);
  }
  deletes.starts.push_back(static_cast<std::uint32_t>(deletes.positions.size()));

  const std::size_t bucket_count = std::size_t{1} << kBucketBits;
  deletes.buckets.assign(bucket_count + 1, 0);
  std::size_t i = 0;
  for (std::size_t b = 0; b <= bucket_count; ++b) {
    while (i < deletes.hashes.size() && bucket_of(deletes.hashes[i]) < b) ++i;
    deletes.buckets[b] = static_cast<std::uint32_t>(i);
  }
  return deletes;
}

SearchIndex::SymSpell build_symspell(const std::vector<std::string>& keys) {
  SearchIndex::SymSpell index;
  const std::uint64_t distance = std::min<std::uint64_t>(index.max_distance, 2);
  std::uint64_t total = 0;
  for (const std::string& key : keys) {
    std::string normalized = normalize_roman(key);
    if (index.positions.contains(normalized)) continue;
    const std::uint64_t length = char_count(normalized);
    total += 1 + (distance >= 1 ? length : 0) +
             (distance >= 2 && length > 0 ? length * (length - 1) / 2 : 0);
    index.max_key_chars = std::max(index.max_key_chars, length);
    index.positions.emplace(normalized, index.keys.size());
    index.keys.push_back({std::move(normalized), key});
  }
  std::vector<DeletionEntry> pairs;
  pairs.reserve(total);
  std::vector<std::size_t> bounds;
  for (std::size_t p = 0; p < index.keys.size(); ++p) {
    add_deletion_hashes(index.keys[p].normalized, distance, static_cast<std::uint32_t>(p), bounds,
                        pairs);
  }
  index.deletes = file_deletions(std::move(pairs));
  return index;
}

// One cosine hit; `met_rank` is the document's place in the order the direct
// form meets documents (the query's grams in order, each gram's documents
// ascending), which orders equal scores.
struct NGramHit {
  double score;
  std::uint32_t met_rank;
  std::uint32_t doc;
};

struct HitIsBefore {
  bool operator()(const NGramHit& a, const NGramHit& b) const {
    if (a.score != b.score) return a.score > b.score;
    return a.met_rank < b.met_rank;
  }
};

// Working buffers of the n-gram query, one set per thread: the dot products
// are indexed by document number, and a fresh array for every query would
// cost a page-faulting allocation the size of the lexicon. The dot products
// and met flags are all zero between queries: a pass clears what it wrote,
// however it ends.
struct NGramScratch {
  GramWork work;
  std::vector<SearchIndexGrams::Run> lists;
  // Dot products in the narrowest type none of them can overflow: short
  // queries meet most documents of common grams, and the fewer cache lines
  // those sums take, the cheaper their scattered updates.
  std::vector<std::uint8_t> narrow8;
  std::vector<std::uint16_t> narrow16;
  std::vector<std::uint32_t> narrow;
  std::vector<std::uint64_t> wide;      // otherwise, as wrapping 64-bit sums
  std::vector<std::uint8_t> met_flags;  // wide sums may wrap to zero, so met is kept apart
  std::vector<std::uint32_t> met;       // documents in the order first met
};

// Per thread rather than passed down: SearchIndex::search is the lexicon's one fuzzy entry point,
// called by the session and the tools with a query alone, and these buffers hold nothing from
// one query to the next (see above), only their capacity.
NGramScratch& ngram_scratch() {
  thread_local NGramScratch scratch;
  return scratch;
}

// The sums of one pass: `dots` by document, `met` in the order first met.
// Whatever is left of them when the pass ends is cleared.
template <typename Dot>
struct PassSums {
  std::vector<Dot>& dots;
  std::vector<std::uint8_t>* met_flags;  // the wide form only
  const std::uint32_t* met = nullptr;
  std::size_t met_count = 0;
  std::size_t cleared = 0;

  // The dot product of the i-th met document, cleared as it is read.
  Dot take(std::size_t i) {
    const std::uint32_t d = met[i];
    const Dot dot = dots[d];
    dots[d] = 0;
    if (met_flags) (*met_flags)[d] = 0;
    cleared = i + 1;
    return dot;
  }
  ~PassSums() {
    for (std::size_t i = cleared; i < met_count; ++i) {
      dots[met[i]] = 0;
      if (met_flags) (*met_flags)[met[i]] = 0;
    }
  }
};

// Sums of a type no dot product can overflow. Every product added is at
// least 1, so a zero sum means "not met yet"; the met list is written without
// a branch, so it is sized for every posting.
template <typename Dot>
void accumulate_narrow(PassSums<Dot>& sums, std::size_t doc_count, std::size_t listed,
                       NGramScratch& scratch) {
  if (sums.dots.size() < doc_count) sums.dots.resize(doc_count, 0);
  if (scratch.met.size() < listed) scratch.met.resize(listed);
  std::uint32_t* const met = scratch.met.data();
  Dot* const dots = sums.dots.data();
  sums.met = met;
  for (std::size_t g = 0; g < scratch.lists.size(); ++g) {
    const auto query_count = static_cast<std::uint32_t>(scratch.work.grams[g].second);
    const SearchIndexGrams::Run& run = scratch.lists[g];
    std::size_t met_count = sums.met_count;
    for (std::uint32_t b = 0; b < run.blocks; ++b) {
      const std::uint32_t base = b << SearchIndexGrams::kBlockBits;
      Dot* const block_dots = dots + base;
      // Bounds and pointers in locals: a store of a one-byte sum may alias
      // anything, and would make the compiler reload them at every posting.
      const std::uint16_t* low = run.lows + run.block_starts[b];
      const std::uint16_t* const end = run.lows + run.block_starts[b + 1];
      const auto add = [&](std::uint16_t at) {
        Dot& dot = block_dots[at];
        met[met_count] = base + at;
        met_count += dot == 0 ? 1 : 0;
        dot = static_cast<Dot>(dot + query_count);
      };
      // Four postings a step, read before any sum is written (a run lists a
      // document once, so the four sums are distinct).
      for (; end - low >= 4; low += 4) {
        const std::uint16_t first = low[0];
        const std::uint16_t second = low[1];
        const std::uint16_t third = low[2];
        const std::uint16_t fourth = low[3];
        add(first);
        add(second);
        add(third);
        add(fourth);
      }
      for (; low != end; ++low) add(*low);
    }
    sums.met_count = met_count;
    // The documents that hold the gram more than once, all met just now.
    for (const SearchIndexExtraCount extra : run.extras) {
      dots[extra.doc] = static_cast<Dot>(dots[extra.doc] + query_count * (extra.count - 1));
    }
  }
}

// 64-bit wrapping sums with met flags, for queries or keys too long for 32 bits.
void accumulate_wide(PassSums<std::uint64_t>& sums, const SearchIndexGrams& table,
                     NGramScratch& scratch) {
  const std::size_t doc_count = table.doc_count();
  if (sums.dots.size() < doc_count) sums.dots.resize(doc_count, 0);
  if (sums.met_flags->size() < doc_count) sums.met_flags->resize(doc_count, 0);
  scratch.met.clear();
  for (std::size_t g = 0; g < scratch.lists.size(); ++g) {
    const SearchIndexGrams::Run& run = scratch.lists[g];
    const std::uint64_t query_count = scratch.work.grams[g].second;
    for (std::uint32_t b = 0; b < run.blocks; ++b) {
      for (std::uint32_t i = run.block_starts[b]; i < run.block_starts[b + 1]; ++i) {
        const std::uint32_t doc = (b << SearchIndexGrams::kBlockBits) + run.lows[i];
        if (!(*sums.met_flags)[doc]) {
          (*sums.met_flags)[doc] = 1;
          scratch.met.push_back(doc);
          sums.met = scratch.met.data();
          sums.met_count = scratch.met.size();
        }
        sums.dots[doc] += query_count;
      }
    }
    for (const SearchIndexExtraCount extra : run.extras) {
      sums.dots[extra.doc] += query_count * (extra.count - 1);
    }
  }
}

// The best kRerankDepth hits of a pass, picked by a bar: once a batch of
// hits is held, the worst of the best kRerankDepth held is the bar, and only
// hits before it are kept; when the kept hits reach a few times kRerankDepth,
// the best kRerankDepth of them are picked out and the bar moves up. A hit not
// before a bar is worse than kRerankDepth others, so it cannot be among the
// best; cutting in batches costs far less than keeping a heap. Under a total
// order the hits may be offered in any order.
// With `exact_dots` (no sum wrapped) a document's cosine is
// dot / (sqrt(norm squared) × query norm), and the index keeps every norm
// squared, capped at 255, in a small array: a document whose capped norm
// squared already puts its cosine below the bar's cannot be kept, and its
// cosine need not be computed (can_beat). The test keeps a millionth of
// margin, far beyond rounding. A document's norm squared is also at least its
// dot product over the largest query count (every count c adds c² ≥ c to it)
// and at least 1, so below some dot product (min_dot) every document fails
// that test whatever its norm.
class BestHits {
 public:
  static constexpr std::size_t kBatch = 4 * kRerankDepth;

  BestHits(double query_norm, std::uint64_t max_query_count, bool exact_dots)
      : query_norm_(query_norm), max_query_count_(max_query_count), exact_dots_(exact_dots) {
    hits_.reserve(kBatch);
  }

  bool barred() const { return barred_; }
  std::uint64_t min_dot() const { return min_dot_; }

  // Once barred, with exact dots: whether a document of dot product `dot`
  // and capped norm squared `norm_square` can still be kept.
  template <typename Dot>
  bool passes_norm_test(Dot dot, std::uint8_t norm_square) const {
    if constexpr (sizeof(Dot) == 1) {
      return norm_square <= largest_norm_square_[dot];
    } else {
      if (dot < min_dot_) return false;
      const auto dot_value = static_cast<double>(dot);
      return !(static_cast<double>(norm_square) > dot_value * dot_value * reach_);
    }
  }

  // Nothing here throws once constructed: `hits_` never outgrows its reserve.
  void offer(const NGramHit& hit) {
    if (barred_ && !HitIsBefore{}(hit, bar_)) return;
    hits_.push_back(hit);
    if (hits_.size() == kBatch) keep_best();
  }

  // The best kRerankDepth offered, best first.
  std::vector<NGramHit> take() {
    if (hits_.size() > kRerankDepth) {
      std::nth_element(hits_.begin(), hits_.begin() + (kRerankDepth - 1), hits_.end(),
                       HitIsBefore{});
      hits_.resize(kRerankDepth);
    }
    std::sort(hits_.begin(), hits_.end(), HitIsBefore{});
    return std::move(hits_);
  }

 private:
  // The smallest norm squared a document with dot product `dot` can have, as capped.
  double least_norm_square(std::uint64_t dot) const {
    const std::uint64_t share =
        max_query_count_ == 0 ? 1 : (dot + max_query_count_ - 1) / max_query_count_;
    return static_cast<double>(
        std::clamp<std::uint64_t>(share, 1, SearchIndexGrams::kNormSquareCap));
  }

  // Out of line, so that offer (called for every document that passes the
  // norm test) stays small enough to be inlined into the loops.
  [[gnu::noinline]] void keep_best() {
    std::nth_element(hits_.begin(), hits_.begin() + (kRerankDepth - 1), hits_.end(), HitIsBefore{});
    hits_.resize(kRerankDepth);
    bar_ = hits_[kRerankDepth - 1];
    barred_ = true;
    if (!exact_dots_) return;
    const double worst = bar_.score * query_norm_;
    reach_ = 1.0 / (worst * worst * (1.0 - 1e-6));
    // The bar only moves up, so the reach only shrinks and min_dot only grows.
    while (true) {
      const auto v = static_cast<double>(min_dot_);
      if (!(least_norm_square(min_dot_) > v * v * reach_)) break;
      ++min_dot_;
    }
    // For one-byte sums, the norm test as a table, by dot product, of the
    // largest norm squared that passes it (0 where none does, every norm
    // squared being at least 1), so that a document costs one compare.
    // v² × reach grows with v (rounding keeps the order), so past the first
    // v where it reaches the cap every norm squared passes.
    const auto below =
        static_cast<std::size_t>(std::min<std::uint64_t>(min_dot_, largest_norm_square_.size()));
    std::fill_n(largest_norm_square_.begin(), below, std::uint8_t{0});
    std::size_t v = below;
    for (; v < largest_norm_square_.size(); ++v) {
      const auto dot_value = static_cast<double>(v);
      const double most = dot_value * dot_value * reach_;
      // A norm squared n passes when !(n > most); NaN lets every one pass.
      if (!(most < static_cast<double>(SearchIndexGrams::kNormSquareCap))) break;
      largest_norm_square_[v] = static_cast<std::uint8_t>(std::floor(most));
    }
    std::fill(largest_norm_square_.begin() + static_cast<std::ptrdiff_t>(v),
              largest_norm_square_.end(), SearchIndexGrams::kNormSquareCap);
  }

  double query_norm_;
  std::uint64_t max_query_count_;
  bool exact_dots_;
  std::vector<NGramHit> hits_;
  bool barred_ = false;
  NGramHit bar_{};
  // A document can beat the bar only when its norm squared is at most dot² × reach.
  double reach_ = 0.0;
  std::uint64_t min_dot_ = 0;
  std::array<std::uint8_t, 256> largest_norm_square_{};
};

// The cosine hits of the met documents in the direct form's order: all of
// them, or (`best_only`) the best kRerankDepth, picked by BestHits.
template <typename Dot>
std::vector<NGramHit> cosine_hits(const SearchIndexGrams& table, PassSums<Dot>& sums,
                                  double query_norm, std::uint64_t max_query_count, bool best_only,
                                  bool exact_dots) {
  const auto hit_at = [&](std::size_t i, Dot dot) {
    const std::uint32_t d = sums.met[i];
    return NGramHit{static_cast<double>(dot) / (table.norm(d) * query_norm),
                    static_cast<std::uint32_t>(i), d};
  };
  if (!best_only) {
    std::vector<NGramHit> hits;
    hits.reserve(sums.met_count);
    for (std::size_t i = 0; i < sums.met_count; ++i) hits.push_back(hit_at(i, sums.take(i)));
    std::sort(hits.begin(), hits.end(), HitIsBefore{});
    return hits;
  }
  BestHits best(query_norm, max_query_count, exact_dots);
  // Pointers and the count in locals, as in accumulate_narrow; each sum is
  // cleared as it is read, and the pass is marked cleared once done.
  const std::uint8_t* const norm_squares = table.norm_squares.data();
  const std::uint32_t* const met = sums.met;
  Dot* const dots = sums.dots.data();
  std::uint8_t* const met_flags = sums.met_flags == nullptr ? nullptr : sums.met_flags->data();
  const std::size_t met_count = sums.met_count;
  const auto take = [&](std::size_t i) {
    const std::uint32_t d = met[i];
    const Dot dot = dots[d];
    dots[d] = 0;
    if (met_flags != nullptr) met_flags[d] = 0;
    return dot;
  };
  // Every document is offered until the first bar, and from then on (with
  // exact dots) only those that pass the norm test. The loops are apart so
  // that the one over most documents never reads whether a bar is set: a
  // one-byte store may alias it, and it would be read again at every document.
  std::size_t i = 0;
  for (; i < met_count && !best.barred(); ++i) best.offer(hit_at(i, take(i)));
  if (exact_dots) {
    for (; i < met_count; ++i) {
      const Dot dot = take(i);
      if (!best.passes_norm_test(dot, norm_squares[met[i]])) continue;
      best.offer(hit_at(i, dot));
    }
  } else {
    for (; i < met_count; ++i) best.offer(hit_at(i, take(i)));
  }
  sums.cleared = met_count;
  return best.take();
}

std::vector<SearchIndexKeyHit> search_ngram(const SearchIndex::NGram& index,
                                            std::string_view query) {
  const std::string q = normalize_roman(query);
  NGramScratch& scratch = ngram_scratch();
  for (std::uint64_t n = index.max_n; n >= index.min_n && n > 0; --n) {
    if (n - index.min_n >= index.grams.size()) continue;
    const SearchIndexGrams& table = index.grams[n - index.min_n];

    gram_windows(q, n, scratch.work);
    scratch.lists.clear();
    double query_sum = 0.0;
    std::size_t listed = 0;
    // Every dot product is at most the sum of query count × the largest count
    // of the gram's run; below 2^64 no sum wraps.
    std::uint64_t largest_dot = 0;
    bool no_wrap = true;
    std::uint64_t max_query_count = 0;
    for (const auto& [gram, query_count] : scratch.work.grams) {
      query_sum += static_cast<double>(query_count * query_count);
      max_query_count = std::max(max_query_count, query_count);
      const std::uint32_t r = index.find_run(table, gram);
      const SearchIndexGrams::Run run =
          r == SearchIndexGrams::kNoRun ? SearchIndexGrams::Run{} : table.run(r);
      scratch.lists.push_back(run);
      listed += run.size();
      std::uint64_t most = 0;
      no_wrap = no_wrap && !__builtin_mul_overflow(query_count, run.max_count, &most) &&
                !__builtin_add_overflow(largest_dot, most, &largest_dot);
    }
    if (listed == 0) continue;

    const double query_norm = std::sqrt(query_sum);
    std::vector<NGramHit> hits;
    if (no_wrap && largest_dot < (std::uint64_t{1} << 8)) {
      PassSums<std::uint8_t> sums{scratch.narrow8, nullptr};
      accumulate_narrow(sums, table.doc_count(), listed, scratch);
      hits = cosine_hits(table, sums, query_norm, max_query_count, index.rerank, true);
    } else if (no_wrap && largest_dot < (std::uint64_t{1} << 16)) {
      PassSums<std::uint16_t> sums{scratch.narrow16, nullptr};
      accumulate_narrow(sums, table.doc_count(), listed, scratch);
      hits = cosine_hits(table, sums, query_norm, max_query_count, index.rerank, true);
    } else if (no_wrap && largest_dot < (std::uint64_t{1} << 32)) {
      PassSums<std::uint32_t> sums{scratch.narrow, nullptr};
      accumulate_narrow(sums, table.doc_count(), listed, scratch);
      hits = cosine_hits(table, sums, query_norm, max_query_count, index.rerank, true);
    } else {
      PassSums<std::uint64_t> sums{scratch.wide, &scratch.met_flags};
      accumulate_wide(sums, table, scratch);
      hits = cosine_hits(table, sums, query_norm, max_query_count, index.rerank, no_wrap);
    }
    if (hits.empty()) continue;

    if (index.rerank) {
      const QuerySimilarity similarity(q);
      for (NGramHit& hit : hits) hit.score = similarity(index.normalized(hit.doc));
      std::stable_sort(hits.begin(), hits.end(),
                       [](const NGramHit& a, const NGramHit& b) { return a.score > b.score; });
    }
    std::vector<SearchIndexKeyHit> result;
    for (const NGramHit& hit : hits) {
      if (result.size() == kMaxResults) break;
      if (!(hit.score >= kMinScore)) continue;
      result.push_back({hit.score, index.input_key(hit.doc), index.normalized(hit.doc)});
    }
    if (!result.empty()) return result;
  }
  return {};
}

std::vector<SearchIndexKeyHit> search_symspell(const SearchIndex::SymSpell& index,
                                               std::string_view query) {
  const std::string q = normalize_roman(query);
  if (q.empty()) return {};
  // A deletion of q has at least |q| - max_distance characters, a deletion of a
  // key at most as many as the key: past this length nothing can be shared.
  const std::uint64_t distance = std::min<std::uint64_t>(index.max_distance, 2);
  if (char_count(q) > index.max_key_chars + distance) return {};

  std::vector<std::uint64_t> candidates;
  if (const auto it = index.positions.find(q); it != index.positions.end()) {
    candidates.push_back(it->second);
  }
  for (const std::string& t : symspell_deletes(q, distance)) {
    for (const std::uint32_t p : index.deletes.find(t)) {
      // Only a key whose own deletion list holds t counts, not a hash twin.
      if (p < index.keys.size() && is_deletion_of(t, index.keys[p].normalized, distance)) {
        candidates.push_back(p);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  struct Hit {
    double score;
    const SearchIndex::SymSpellKey* key;
  };
  std::vector<Hit> hits;
  for (const std::uint64_t p : candidates) {
    const SearchIndex::SymSpellKey& key = index.keys[p];
    const double score =
        index.verify ? similarity_for_cut(key.normalized, q) : (key.normalized == q ? 1.0 : 0.0);
    if (score < kMinScore) continue;
    hits.push_back({score, &key});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (const int c = a.key->normalized.compare(b.key->normalized); c != 0) return c < 0;
    return a.key->input_key.compare(b.key->input_key) < 0;
  });
  std::vector<SearchIndexKeyHit> result;
  for (const Hit& hit : hits) {
    if (result.size() == kMaxResults) break;
    result.push_back({hit.score, hit.key->input_key, hit.key->normalized});
  }
  return result;
}

}  // namespace

std::uint32_t symspell_text_hash(std::string_view text) {
  TextHash hash;
  hash.add(text);
  return hash.finish();
}

std::span<const std::uint32_t> SymSpellDeletes::find(std::string_view text) const {
  if (hashes.empty() || buckets.size() != (std::size_t{1} << kBucketBits) + 1) return {};
  const std::uint32_t hash = symspell_text_hash(text);
  const std::size_t b = bucket_of(hash);
  const auto first = hashes.begin() + buckets[b];
  const auto last = hashes.begin() + buckets[b + 1];
  const auto it = std::lower_bound(first, last, hash);
  if (it == last || *it != hash) return {};
  const auto i = static_cast<std::size_t>(it - hashes.begin());
  return std::span<const std::uint32_t>(positions).subspan(starts[i], starts[i + 1] - starts[i]);
}

SearchIndexGrams::Run SearchIndexGrams::run(std::uint32_t r) const {
  return {lows.data(), block_starts.data() + std::size_t{r} * blocks,
          std::span<const SearchIndexExtraCount>(extras).subspan(
              extra_starts[r], extra_starts[r + 1] - extra_starts[r]),
          max_counts[r], blocks};
}

double SearchIndexGrams::large_norm(std::uint32_t d) const {
  const auto it =
      std::lower_bound(large_norms.begin(), large_norms.end(), d,
                       [](const auto& entry, std::uint32_t doc) { return entry.first < doc; });
  return it->second;
}

std::string_view SearchIndexNGram::input_key(std::size_t d) const {
  const auto it = std::lower_bound(input_docs.begin(), input_docs.end(), d);
  if (it == input_docs.end() || *it != d) return normalized(d);
  const auto i = static_cast<std::size_t>(it - input_docs.begin());
  return std::string_view(input_texts)
      .substr(input_starts[i], input_starts[i + 1] - input_starts[i]);
}

std::uint32_t SearchIndexNGram::find_run(const SearchIndexGrams& table,
                                         std::string_view gram) const {
  if (!table.code_runs.empty() && is_ascii(gram)) {
    // An ASCII gram of n characters is n bytes; one with a byte outside the
    // alphabet is in no key.
    if (gram.size() != table.n) return SearchIndexGrams::kNoRun;
    const auto code = gram_code(*this, gram);
    return code ? table.code_runs[*code] : SearchIndexGrams::kNoRun;
  }
  const auto it = std::lower_bound(table.other_grams.begin(), table.other_grams.end(), gram,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  if (it == table.other_grams.end() || *it != gram) return SearchIndexGrams::kNoRun;
  return table.other_runs[static_cast<std::size_t>(it - table.other_grams.begin())];
}

// "symspell" in any letter case, nothing before or after it, selects the deletion index.
SearchIndexKind search_index_kind_for(const char* value) {
  if (value == nullptr) return SearchIndexKind::NGram;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return SearchIndexKind::NGram;
  constexpr std::string_view kName = "symspell";
  if (text.size() != kName.size()) return SearchIndexKind::NGram;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return SearchIndexKind::NGram;
  }
  return SearchIndexKind::SymSpell;
}

SearchIndexKind search_index_kind() {
  return search_index_kind_for(std::getenv("LOTREVAN_SEARCH_INDEX"));
}

SearchIndex SearchIndex::build(const std::vector<std::string>& keys, SearchIndexKind kind) {
  SearchIndex result;
  if (kind == SearchIndexKind::SymSpell) {
    result.index = build_symspell(keys);
  } else {
    result.index = build_ngram(keys);
  }
  return result;
}

SearchIndex SearchIndex::build(const std::vector<std::string>& keys) {
  return build(keys, search_index_kind());
}

std::vector<SearchIndexKeyHit> SearchIndex::search_keys(std::string_view query) const {
  if (const auto* ngram = std::get_if<NGram>(&index)) return search_ngram(*ngram, query);
  return search_symspell(std::get<SymSpell>(index), query);
}

std::vector<SearchIndexHit> SearchIndex::search(std::string_view query) const {
  const std::vector<SearchIndexKeyHit> keys = search_keys(query);
  std::vector<SearchIndexHit> result;
  result.reserve(keys.size());
  for (const SearchIndexKeyHit& hit : keys)
    result.push_back({hit.score, std::string(hit.input_key)});
  return result;
}

std::vector<std::pair<std::string, std::uint64_t>> char_ngrams(std::string_view text,
                                                               std::uint64_t n) {
  GramWork work;
  gram_windows(text, n, work);
  std::vector<std::pair<std::string, std::uint64_t>> grams;
  grams.reserve(work.grams.size());
  for (const auto& [gram, count] : work.grams) grams.emplace_back(std::string(gram), count);
  return grams;
}

std::vector<std::string> symspell_deletes(std::string_view text, std::uint64_t max_distance) {
  const std::vector<std::size_t> bounds = char_bounds(text);
  const std::size_t length = bounds.size() - 1;
  std::vector<std::string> out;
  out.reserve(1 + length + length * (length > 0 ? length - 1 : 0) / 2);
  out.emplace_back(text);
  const auto without = [&](std::size_t g, std::size_t i) {
    // Drops characters g and i (g == i drops one).
    std::string s;
    s.reserve(text.size());
    s.append(text.substr(0, bounds[g]));
    if (i > g) s.append(text.substr(bounds[g + 1], bounds[i] - bounds[g + 1]));
    s.append(text.substr(bounds[i + 1]));
    return s;
  };
  if (max_distance >= 1 && length > 0) {
    for (std::size_t i = 0; i < length; ++i) out.push_back(without(i, i));
  }
  if (max_distance >= 2) {
    for (std::size_t g = 0; g < length; ++g) {
      for (std::size_t i = g + 1; i < length; ++i) out.push_back(without(g, i));
    }
  }
  if (out.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

double levenshtein_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (is_ascii(a) && is_ascii(b)) {
    // One byte, one character; the distance is symmetric, so the shorter text fills the word.
    const std::string_view shorter = a.size() <= b.size() ? a : b;
    const std::string_view longer = a.size() <= b.size() ? b : a;
    const std::uint64_t distance =
        shorter.size() <= 64 ? bit_parallel_distance(shorter, longer) : edit_distance(a, b);
    return similarity_from(distance, longer.size());
  }
  const std::u32string ca = to_u32(a);
  const std::u32string cb = to_u32(b);
  const std::uint64_t longer = std::max(ca.size(), cb.size());
  if (longer == 0) return 1.0;
  return similarity_from(edit_distance(std::u32string_view(ca), std::u32string_view(cb)), longer);
}

}  // namespace lotrevan
