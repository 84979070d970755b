#include "core/src/roman_lookup/compiled_io.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "common/src/utf8.h"
#include "core/src/roman_lookup/builtin_data.h"

namespace lotrevan {
namespace {

constexpr std::string_view kHeaderError = "invalid compiled lexicon header";
constexpr std::string_view kPayloadError = "invalid compiled lexicon payload";
constexpr std::string_view kLexiconUtf8Error = "compiled lexicon contains invalid UTF-8";
constexpr std::string_view kCountMismatch = "compiled lexicon entry count mismatch";
constexpr std::string_view kMissingNul = "compiled khPOS stats string is missing NUL terminator";
constexpr std::string_view kStatsUtf8Error = "compiled khPOS stats contains invalid UTF-8";
constexpr std::string_view kTruncated = "compiled khPOS stats payload is truncated";
constexpr std::string_view kTrailingBytes = "compiled next-word stats has trailing bytes";
constexpr std::string_view kStatsHeaderError = "invalid compiled next-word stats header";

// Smallest records: RLX1 is two NULs; RLX2 adds a u32 and a third NUL; an NWS1
// unigram is a NUL and a u32, a bigram two NULs and a u32.
constexpr std::size_t kMinRlx1Record = 2;
constexpr std::size_t kMinRlx2Record = 7;
constexpr std::size_t kMinUnigramRecord = 5;
constexpr std::size_t kMinBigramRecord = 6;

// A stored count may not reserve more records than the remaining bytes can hold.
std::size_t bounded_reserve(std::uint32_t count, std::size_t remaining, std::size_t min_record) {
  return std::min<std::size_t>(count, remaining / min_record);
}

// Position of the first NUL at or after `from`, if any.
std::optional<std::size_t> find_nul(ByteView bytes, std::size_t from) {
  if (from >= bytes.size()) return std::nullopt;
  const void* hit = std::memchr(bytes.data() + from, 0, bytes.size() - from);
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::byte*>(hit) - bytes.data());
}

std::string_view text_between(ByteView bytes, std::size_t begin, std::size_t end) {
  return as_text(bytes.subspan(begin, end - begin));
}

struct Bigram {
  std::string_view previous;
  std::string_view next;
  std::uint32_t count;
};

// read_nws_string's text as a view into `bytes`.
DataResult<std::string_view> read_nws_view(ByteView bytes, std::size_t& cursor) {
  const auto end = find_nul(bytes, cursor);
  if (!end) return parse_error(std::string(kMissingNul));
  const std::string_view text = text_between(bytes, cursor, *end);
  if (!is_valid_utf8(text)) return parse_error(std::string(kStatsUtf8Error));
  cursor = *end + 1;
  return text;
}

}  // namespace

DataResult<std::vector<CompiledLexiconEntry>> parse_compiled_lexicon(ByteView blob) {
  const std::string_view magic = blob.size() >= 4 ? as_text(blob.first(4)) : std::string_view{};
  const bool rlx2 = magic == "RLX2";
  if (!rlx2 && magic != "RLX1") return parse_error(std::string(kHeaderError));
  // A blob that stops inside its header has no count to compare against.
  const auto count = read_u32_le(blob, 4);
  if (!count) return parse_error(std::string(kHeaderError));

  std::size_t p = 8;
  std::vector<CompiledLexiconEntry> entries;
  entries.reserve(bounded_reserve(*count, blob.size() - p, rlx2 ? kMinRlx2Record : kMinRlx1Record));
  while (p < blob.size()) {
    const auto key_end = find_nul(blob, p);
    if (!key_end) return parse_error(std::string(kPayloadError));
    const auto target_end = find_nul(blob, *key_end + 1);
    if (!target_end) return parse_error(std::string(kPayloadError));
    // Key and target are checked as one text: a NUL ends any UTF-8 sequence, so the two are
    // valid exactly when the key, its NUL and the target are.
    if (!is_valid_utf8(text_between(blob, p, *target_end))) {
      return parse_error(std::string(kLexiconUtf8Error));
    }
    CompiledLexiconEntry& entry = entries.emplace_back();
    entry.key = text_between(blob, p, *key_end);
    entry.target = text_between(blob, *key_end + 1, *target_end);
    if (rlx2) {
      std::size_t cursor = *target_end + 1;
      auto frequency = read_nws_u32(blob, cursor);
      if (!frequency) return std::unexpected(std::move(frequency.error()));
      const auto tag_end = find_nul(blob, cursor);
      if (!tag_end) return parse_error(std::string(kPayloadError));
      entry.tag = text_between(blob, cursor, *tag_end);
      // Nearly every tag is "km", which needs no check.
      if (entry.tag != "km" && !is_valid_utf8(entry.tag)) {
        return parse_error(std::string(kLexiconUtf8Error));
      }
      entry.frequency = *frequency;
      p = *tag_end + 1;
    } else {
      entry.frequency = 1;
      entry.tag = "km";
      p = *target_end + 1;
    }
  }
  if (entries.size() != *count) return parse_error(std::string(kCountMismatch));
  return entries;
}

DataResult<std::string> read_nws_string(ByteView bytes, std::size_t& cursor) {
  auto text = read_nws_view(bytes, cursor);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

DataResult<std::uint32_t> read_nws_u32(ByteView bytes, std::size_t& cursor) {
  const auto value = read_u32_le(bytes, cursor);
  if (!value) return parse_error(std::string(kTruncated));
  cursor += 4;
  return *value;
}

bool word_count_before(const WordCount& a, const WordCount& b) {
  if (a.count != b.count) return a.count > b.count;
  return a.word.compare(b.word) < 0;
}

DataResult<NextWordStats> parse_next_word_stats(ByteView blob) {
  if (blob.size() >= 4 && as_text(blob.first(4)) != "NWS1") {
    return parse_error(std::string(kStatsHeaderError));
  }
  std::size_t cursor = 4;
  auto unigram_total = read_nws_u32(blob, cursor);
  if (!unigram_total) return std::unexpected(std::move(unigram_total.error()));

  NextWordStats stats;
  const std::size_t unigram_reserve =
      bounded_reserve(*unigram_total, blob.size() - cursor, kMinUnigramRecord);
  stats.unigram_counts.reserve(unigram_reserve);
  std::vector<WordCount> unigrams;  // in blob order
  unigrams.reserve(unigram_reserve);
  for (std::uint32_t i = 0; i < *unigram_total; ++i) {
    auto word = read_nws_view(blob, cursor);
    if (!word) return std::unexpected(std::move(word.error()));
    auto count = read_nws_u32(blob, cursor);
    if (!count) return std::unexpected(std::move(count.error()));
    stats.unigram_counts.insert_or_assign(*word, *count);
    unigrams.push_back({*word, *count});
  }

  auto bigram_total = read_nws_u32(blob, cursor);
  if (!bigram_total) return std::unexpected(std::move(bigram_total.error()));
  std::vector<Bigram> bigrams;
  bigrams.reserve(bounded_reserve(*bigram_total, blob.size() - cursor, kMinBigramRecord));
  for (std::uint32_t i = 0; i < *bigram_total; ++i) {
    // The pairs of one previous word come together: a text equal to the one before it is
    // known sound and is not checked again.
    std::string_view previous_text;
    const auto previous_end = find_nul(blob, cursor);
    if (previous_end && !bigrams.empty() &&
        text_between(blob, cursor, *previous_end) == bigrams.back().previous) {
      previous_text = bigrams.back().previous;
      cursor = *previous_end + 1;
    } else {
      auto previous = read_nws_view(blob, cursor);
      if (!previous) return std::unexpected(std::move(previous.error()));
      previous_text = *previous;
    }
    auto next = read_nws_view(blob, cursor);
    if (!next) return std::unexpected(std::move(next.error()));
    auto count = read_nws_u32(blob, cursor);
    if (!count) return std::unexpected(std::move(count.error()));
    bigrams.push_back({previous_text, *next, *count});
  }
  if (cursor != blob.size()) return parse_error(std::string(kTrailingBytes));

  // The order of the lists, as a lambda so that the sorts inline it.
  const auto by_count = [](const WordCount& a, const WordCount& b) {
    return word_count_before(a, b);
  };
  // Group the pairs by previous word; a repeated pair keeps its last count,
  // which the stable sort leaves as the last of its run.
  // The data tool writes the pairs in this order already; a sorted list is left as it is,
  // which is what the stable sort would make of it.
  const auto pair_before = [](const Bigram& a, const Bigram& b) {
    if (const int order = a.previous.compare(b.previous); order != 0) return order < 0;
    return a.next.compare(b.next) < 0;
  };
  if (!std::is_sorted(bigrams.begin(), bigrams.end(), pair_before)) {
    std::stable_sort(bigrams.begin(), bigrams.end(), pair_before);
  }
  std::vector<std::size_t> run_starts;  // where each previous word's pairs begin
  for (std::size_t i = 0; i < bigrams.size(); ++i) {
    if (i == 0 || bigrams[i].previous != bigrams[i - 1].previous) run_starts.push_back(i);
  }
  run_starts.push_back(bigrams.size());
  stats.next_words.reserve(run_starts.size() - 1);
  for (std::size_t r = 0; r + 1 < run_starts.size(); ++r) {
    const std::size_t begin = run_starts[r];
    const std::size_t end = run_starts[r + 1];
    std::vector<WordCount> list;
    list.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      const Bigram& pair = bigrams[k];
      if (!list.empty() && list.back().word == pair.next) {
        list.back().count = pair.count;
      } else {
        list.push_back({pair.next, pair.count});
      }
    }
    // The order is total (one list holds a word once), so a list already in it stays as is.
    if (!std::is_sorted(list.begin(), list.end(), by_count)) {
      std::sort(list.begin(), list.end(), by_count);
    }
    stats.next_words.emplace(bigrams[begin].previous, std::move(list));
  }

  // Every word once, sorted by a total order: when no word was repeated the blob's own list
  // holds them, and the data tool writes it in that order already.
  if (unigrams.size() == stats.unigram_counts.size()) {
    stats.word_counts_sorted = std::move(unigrams);
  } else {
    stats.word_counts_sorted.reserve(stats.unigram_counts.size());
    for (const auto& [word, count] : stats.unigram_counts) {
      stats.word_counts_sorted.push_back({word, count});
    }
  }
  if (!std::is_sorted(stats.word_counts_sorted.begin(), stats.word_counts_sorted.end(), by_count)) {
    std::sort(stats.word_counts_sorted.begin(), stats.word_counts_sorted.end(), by_count);
  }
  return stats;
}

DataResult<std::vector<CompiledLexiconEntry>> parse_builtin_compiled_lexicon() {
  return parse_compiled_lexicon(builtin_compiled_lexicon());
}

DataResult<NextWordStats> parse_builtin_next_word_stats() {
  return parse_next_word_stats(builtin_next_word_stats());
}

}  // namespace lotrevan
