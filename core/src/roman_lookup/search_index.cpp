#include "core/src/roman_lookup/search_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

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
  std::uint64_t finish() const {
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr unsigned kBucketBits = 16;
std::size_t bucket_of(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - kBucketBits));
}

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

std::uint64_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::uint64_t> prev(a.size() + 1);
  std::vector<std::uint64_t> cur(a.size() + 1);
  std::iota(prev.begin(), prev.end(), std::uint64_t{0});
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

SearchIndex::NGram build_ngram(const std::vector<std::string>& keys) {
  SearchIndex::NGram index;
  for (const std::string& key : keys) {
    std::string normalized = normalize_roman(key);
    if (index.input_keys.contains(normalized)) continue;
    for (std::uint64_t n = index.min_n; n <= index.max_n; ++n) {
      auto& docs = index.docs[n];
      const std::uint64_t d = docs.size();
      docs.emplace_back();
      double sum = 0.0;
      for (auto& [gram, count] : char_ngrams(normalized, n)) {
        sum += static_cast<double>(count * count);
        index.postings[std::move(gram)].emplace_back(d, count);
      }
      docs[d].norm = std::sqrt(sum);
      docs[d].normalized = normalized;
    }
    index.input_keys.emplace(std::move(normalized), key);
  }
  return index;
}

// The hashes of every text of symspell_deletes(text, distance), repeats
// included, without building the texts.
void add_deletion_hashes(std::string_view text, std::uint64_t distance, std::uint32_t position,
                         std::vector<std::pair<std::uint64_t, std::uint32_t>>& out) {
  const std::vector<std::size_t> bounds = char_bounds(text);
  const std::size_t length = bounds.size() - 1;
  TextHash whole;
  whole.add(text);
  out.emplace_back(whole.finish(), position);
  if (distance >= 1) {
    for (std::size_t i = 0; i < length; ++i) {
      TextHash h;
      h.add(text.substr(0, bounds[i]));
      h.add(text.substr(bounds[i + 1]));
      out.emplace_back(h.finish(), position);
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
        out.emplace_back(h.finish(), position);
      }
    }
  }
}

SymSpellDeletes file_deletions(std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs) {
  SymSpellDeletes deletes;
  if (pairs.empty()) return deletes;
  // Stable bucket pass by the top bits (positions stay ascending), then each
  // small bucket sorted by hash and position.
  const std::size_t bucket_count = std::size_t{1} << kBucketBits;
  std::vector<std::uint32_t> offsets(bucket_count + 1, 0);
  for (const auto& pair : pairs) ++offsets[bucket_of(pair.first) + 1];
  for (std::size_t b = 0; b < bucket_count; ++b) offsets[b + 1] += offsets[b];
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(pairs.size());
  {
    std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (const auto& pair : pairs) sorted[next[bucket_of(pair.first)]++] = pair;
  }
  pairs.clear();
  pairs.shrink_to_fit();

  deletes.buckets.assign(bucket_count + 1, 0);
  deletes.positions.reserve(sorted.size());
  for (std::size_t b = 0; b < bucket_count; ++b) {
    const auto first = sorted.begin() + offsets[b];
    const auto last = sorted.begin() + offsets[b + 1];
    std::sort(first, last);
    deletes.buckets[b] = static_cast<std::uint32_t>(deletes.hashes.size());
    for (auto it = first; it != last; ++it) {
      if (deletes.hashes.empty() || deletes.hashes.back() != it->first) {
        deletes.hashes.push_back(it->first);
        deletes.starts.push_back(static_cast<std::uint32_t>(deletes.positions.size()));
      } else if (deletes.positions.back() == it->second) {
        continue;  // one key's list holding the same text (or hash) twice
      }
      deletes.positions.push_back(it->second);
    }
  }
  deletes.buckets[bucket_count] = static_cast<std::uint32_t>(deletes.hashes.size());
  deletes.starts.push_back(static_cast<std::uint32_t>(deletes.positions.size()));
  deletes.positions.shrink_to_fit();
  return deletes;
}

SearchIndex::SymSpell build_symspell(const std::vector<std::string>& keys) {
  SearchIndex::SymSpell index;
  const std::uint64_t distance = std::min<std::uint64_t>(index.max_distance, 2);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  for (const std::string& key : keys) {
    std::string normalized = normalize_roman(key);
    if (index.positions.contains(normalized)) continue;
    const auto p = static_cast<std::uint32_t>(index.keys.size());
    add_deletion_hashes(normalized, distance, p, pairs);
    index.max_key_chars = std::max<std::uint64_t>(index.max_key_chars, char_count(normalized));
    index.positions.emplace(normalized, p);
    index.keys.push_back({std::move(normalized), key});
  }
  index.deletes = file_deletions(std::move(pairs));
  return index;
}

// Per-thread working arrays of the n-gram query, indexed by document number:
// a fresh pair for every query would cost a page-faulting allocation the size
// of the lexicon. A document counts as met in this pass when its stamp equals
// the pass's generation.
struct NGramScratch {
  std::vector<std::uint64_t> dots;
  std::vector<std::uint32_t> stamps;
  std::uint32_t generation = 0;
};

NGramScratch& ngram_scratch(std::size_t docs) {
  thread_local NGramScratch scratch;
  if (scratch.stamps.size() < docs) {
    scratch.dots.resize(docs);
    scratch.stamps.resize(docs, 0);
  }
  if (++scratch.generation == 0) {
    std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
    scratch.generation = 1;
  }
  return scratch;
}

std::vector<SearchIndexHit> search_ngram(const SearchIndex::NGram& index, std::string_view query) {
  const std::string q = normalize_roman(query);
  for (std::uint64_t n = index.max_n; n >= index.min_n && n > 0; --n) {
    const auto docs_it = index.docs.find(n);
    if (docs_it == index.docs.end()) continue;
    const std::vector<SearchIndex::NGramDoc>& docs = docs_it->second;

    // Dot products by document, and the documents in the order first met.
    NGramScratch& scratch = ngram_scratch(docs.size());
    std::vector<std::uint64_t>& dots = scratch.dots;
    const std::uint32_t generation = scratch.generation;
    std::vector<std::uint64_t> met;
    double query_sum = 0.0;
    for (const auto& [gram, query_count] : char_ngrams(q, n)) {
      query_sum += static_cast<double>(query_count * query_count);
      const auto posting = index.postings.find(gram);
      if (posting == index.postings.end()) continue;
      for (const auto& [d, doc_count] : posting->second) {
        if (d >= docs.size()) continue;
        if (scratch.stamps[d] != generation) {
          scratch.stamps[d] = generation;
          dots[d] = 0;
          met.push_back(d);
        }
        dots[d] += query_count * doc_count;
      }
    }
    if (met.empty()) continue;

    const double query_norm = std::sqrt(query_sum);
    struct Hit {
      double score;
      std::size_t met_rank;
      std::uint64_t doc;
    };
    std::vector<Hit> hits;
    hits.reserve(met.size());
    for (std::size_t i = 0; i < met.size(); ++i) {
      const std::uint64_t d = met[i];
      hits.push_back({static_cast<double>(dots[d]) / (docs[d].norm * query_norm), i, d});
    }
    // Score descending, equal scores in meeting order: the stable order, made explicit
    // so that only the head needs sorting.
    const auto by_score = [](const Hit& a, const Hit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.met_rank < b.met_rank;
    };
    if (index.rerank) {
      const std::size_t head = std::min(hits.size(), kRerankDepth);
      std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(head), hits.end(),
                        by_score);
      hits.resize(head);
      for (Hit& hit : hits) hit.score = similarity_for_cut(docs[hit.doc].normalized, q);
      std::stable_sort(hits.begin(), hits.end(),
                       [](const Hit& a, const Hit& b) { return a.score > b.score; });
    } else {
      std::sort(hits.begin(), hits.end(), by_score);
    }

    std::vector<SearchIndexHit> result;
    for (const Hit& hit : hits) {
      if (result.size() == kMaxResults) break;
      if (!(hit.score >= kMinScore)) continue;
      const auto input = index.input_keys.find(docs[hit.doc].normalized);
      if (input == index.input_keys.end()) continue;
      result.push_back({hit.score, input->second});
    }
    if (!result.empty()) return result;
  }
  return {};
}

std::vector<SearchIndexHit> search_symspell(const SearchIndex::SymSpell& index,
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
  std::vector<SearchIndexHit> result;
  for (const Hit& hit : hits) {
    if (result.size() == kMaxResults) break;
    result.push_back({hit.score, hit.key->input_key});
  }
  return result;
}

}  // namespace

std::uint64_t symspell_text_hash(std::string_view text) {
  TextHash hash;
  hash.add(text);
  return hash.finish();
}

std::span<const std::uint32_t> SymSpellDeletes::find(std::string_view text) const {
  if (hashes.empty() || buckets.size() != (std::size_t{1} << kBucketBits) + 1) return {};
  const std::uint64_t hash = symspell_text_hash(text);
  const std::size_t b = bucket_of(hash);
  const auto first = hashes.begin() + buckets[b];
  const auto last = hashes.begin() + buckets[b + 1];
  const auto it = std::lower_bound(first, last, hash);
  if (it == last || *it != hash) return {};
  const auto i = static_cast<std::size_t>(it - hashes.begin());
  return std::span<const std::uint32_t>(positions).subspan(starts[i], starts[i + 1] - starts[i]);
}

bool selects_symspell(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return false;
  constexpr std::string_view kName = "symspell";
  if (text.size() != kName.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

SearchIndex SearchIndex::build(const std::vector<std::string>& keys) {
  SearchIndex result;
  if (selects_symspell(std::getenv("LOTREVAN_SEARCH_INDEX"))) {
    result.index = build_symspell(keys);
  } else {
    result.index = build_ngram(keys);
  }
  return result;
}

std::vector<SearchIndexHit> SearchIndex::search(std::string_view query) const {
  if (const auto* ngram = std::get_if<NGram>(&index)) return search_ngram(*ngram, query);
  return search_symspell(std::get<SymSpell>(index), query);
}

std::vector<std::pair<std::string, std::uint64_t>> char_ngrams(std::string_view text,
                                                               std::uint64_t n) {
  std::string padded;
  padded.reserve(text.size() + 2 + n);
  padded.push_back('-');
  padded.append(text);
  padded.push_back('-');
  while (padded.size() < n) padded.push_back('-');

  std::vector<std::pair<std::string, std::uint64_t>> grams;
  if (n == 0) return grams;
  const std::vector<std::size_t> bounds = char_bounds(padded);
  const std::size_t chars = bounds.size() - 1;
  if (chars < n) return grams;
  const std::size_t windows = chars - n + 1;
  const auto window_at = [&](std::size_t start) {
    return std::string_view(padded.data() + bounds[start], bounds[start + n] - bounds[start]);
  };
  if (windows <= 32) {
    // Keys are short: a linear scan beats building a map.
    for (std::size_t start = 0; start < windows; ++start) {
      const std::string_view window = window_at(start);
      auto it = std::find_if(grams.begin(), grams.end(),
                             [&](const auto& gram) { return gram.first == window; });
      if (it == grams.end()) {
        grams.emplace_back(std::string(window), 1);
      } else {
        ++it->second;
      }
    }
    return grams;
  }
  std::unordered_map<std::string_view, std::size_t> slot;
  for (std::size_t start = 0; start < windows; ++start) {
    const std::string_view window = window_at(start);
    const auto [it, inserted] = slot.emplace(window, grams.size());
    if (inserted) {
      grams.emplace_back(std::string(window), 1);
    } else {
      ++grams[it->second].second;
    }
  }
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
  const std::u32string ca = to_u32(a);
  const std::u32string cb = to_u32(b);
  const std::uint64_t longer = std::max(ca.size(), cb.size());
  if (longer == 0) return 1.0;
  return similarity_from(edit_distance(ca, cb), longer);
}

}  // namespace lotrevan
