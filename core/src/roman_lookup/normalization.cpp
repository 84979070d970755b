#include "core/src/roman_lookup/normalization.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

// One bit per ASCII lower-case letter present: a row can only match when
// every letter of its pattern is present, which rules most rows out at once.
constexpr std::uint32_t letter_mask(std::string_view text) {
  std::uint32_t mask = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') mask |= std::uint32_t{1} << (c - 'a');
  }
  return mask;
}

struct Row {
  std::string_view from;
  std::string_view to;
  std::uint32_t needed;

  constexpr Row(std::string_view f, std::string_view t) : from(f), to(t), needed(letter_mask(f)) {}
};

constexpr std::array<Row, 16> kConsonantRows{{
    {"chh", "c"},
    {"ddh", "d"},
    {"tth", "t"},
    {"kiet", "git"},
    {"kit", "git"},
    {"kh", "k"},
    {"gh", "g"},
    {"ng", "n"},
    {"nh", "n"},
    {"th", "t"},
    {"tt", "t"},
    {"dd", "d"},
    {"ph", "p"},
    {"bh", "b"},
    {"jh", "j"},
    {"ch", "c"},
}};

constexpr std::array<Row, 12> kVowelRows{{
    {"aeu", "e"},
    {"ae", "e"},
    {"ea", "e"},
    {"ei", "e"},
    {"ie", "i"},
    {"oe", "e"},
    {"eu", "e"},
    {"ue", "e"},
    {"ou", "o"},
    {"ov", "o"},
    {"aw", "o"},
    {"av", "ao"},
}};

constexpr std::array<Row, 8> kSwapPairs{{
    {"ch", "j"},
    {"j", "ch"},
    {"bb", "p"},
    {"p", "bb"},
    {"tt", "t"},
    {"t", "tt"},
    {"ue", "eu"},
    {"eu", "ue"},
}};

// Longer endings first, so "aors" wins over "ors" and "rs".
constexpr std::array<std::string_view, 9> kAohEndings{
    "aors", "aor", "aos", "aoh", "ors", "or", "os", "oh", "rs",
};

constexpr bool is_kept(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
           c == ',' || c == '_';
  }
  return (c >= 0x00C0 && c <= 0x00FF) || (c >= 0x0621 && c <= 0x064A) ||
         (c >= 0x0660 && c <= 0x0669) || (c >= 0x1780 && c <= 0x17D2);
}

// The full lowercase mapping of one character on its own: with a single
// character there is no context, so ICU's root-locale mapping applies no
// context rule (Final_Sigma needs a preceding letter).
void append_lowered_kept(std::string& out, char32_t c) {
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, c);
  // Unicode's longest full lowercase mapping is 3 UTF-16 units; leave room.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || length > 8) return;
  for (int32_t i = 0; i < length;) {
    UChar32 d;
    U16_NEXT(lowered, i, length, d);
    if (d >= 0 && is_kept(static_cast<char32_t>(d))) append_utf8(out, static_cast<char32_t>(d));
  }
}

// First occurrence of `needle` at or after `from`. Spans are a few bytes long, where a
// plain scan beats the library search and its call overhead.
std::size_t find_at(std::string_view haystack, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
  if (haystack.size() < n) return std::string_view::npos;
  const char first = needle[0];
  for (std::size_t i = from; i + n <= haystack.size(); ++i) {
    if (haystack[i] == first && haystack.compare(i, n, needle) == 0) return i;
  }
  return std::string_view::npos;
}

std::string apply_rows(std::string_view text, std::span<const Row> rows) {
  std::string current(text);
  std::string next;
  std::uint32_t present = letter_mask(current);
  for (const Row& row : rows) {
    const std::string_view from = row.from;
    if (from.empty() || (present & row.needed) != row.needed) continue;
    std::size_t hit = find_at(current, from, 0);
    if (hit == std::string_view::npos) continue;
    next.clear();
    std::size_t start = 0;
    while (hit != std::string_view::npos) {
      next.append(current, start, hit - start);
      next.append(row.to);
      start = hit + from.size();
      hit = find_at(current, from, start);
    }
    next.append(current, start);
    current.swap(next);
    present = letter_mask(current);
  }
  return current;
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

std::string_view char_at(std::string_view text, std::size_t pos) {
  const std::size_t n = sequence_length(static_cast<unsigned char>(text[pos]));
  return text.substr(pos, n);
}

bool is_collapse_exempt(std::string_view ch) {
  return ch.size() == 1 &&
         (ch[0] == 'a' || ch[0] == 'm' || ch[0] == 'n' || ch[0] == 'o' || ch[0] == 't');
}

bool is_skeleton_vowel(std::string_view ch) {
  return ch.size() == 1 && (ch[0] == 'a' || ch[0] == 'e' || ch[0] == 'i' || ch[0] == 'o' ||
                            ch[0] == 'u' || ch[0] == 'y');
}

std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view previous;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view ch = char_at(text, pos);
    pos += ch.size();
    if (!(ch == previous && !is_collapse_exempt(ch))) out.append(ch);
    previous = ch;
  }
  return out;
}

// The variant list under construction. Short lists are searched linearly,
// which beats hashing for the dozen or so keys of a typical span; long inputs
// switch to a hash set so the cost stays linear.
class VariantList {
 public:
  VariantList() { list_.reserve(16); }

  void push(std::string text) {
    if (text.empty()) return;
    if (members_.empty()) {
      for (const std::string& existing : list_) {
        if (existing == text) return;
      }
      if (list_.size() >= kLinearLimit) {
        members_.insert(list_.begin(), list_.end());
        members_.insert(text);
      }
      list_.push_back(std::move(text));
      return;
    }
    if (!members_.insert(text).second) return;
    list_.push_back(std::move(text));
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  static constexpr std::size_t kLinearLimit = 32;
  std::vector<std::string> list_;
  std::unordered_set<std::string> members_;
};

// Calls `emit` with each distinct single-occurrence swap of `s`, in order.
template <typename Emit>
void for_each_swap(std::string_view s, Emit&& emit) {
  std::string formed;
  const std::uint32_t present = letter_mask(s);
  for (const Row& pair : kSwapPairs) {
    const std::string_view from = pair.from;
    if ((present & pair.needed) != pair.needed) continue;
    for (std::size_t p = find_at(s, from, 0); p != std::string_view::npos;
         p = find_at(s, from, p + 1)) {
      formed.assign(s.substr(0, p));
      formed.append(pair.to);
      formed.append(s.substr(p + from.size()));
      emit(formed);
    }
  }
}

}  // namespace

std::string normalize_roman(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      char c = static_cast<char>(byte);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (is_kept(static_cast<unsigned char>(c))) out.push_back(c);
      ++pos;
      continue;
    }
    const auto decoded = decode_utf8_at(text, pos);
    if (!decoded) {
      ++pos;  // a stray byte is no character: drop it
      continue;
    }
    const char32_t c = *decoded;
    // Arabic and Khmer have no case: keep or drop without asking ICU.
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x1780 && c <= 0x17FF)) {
      if (is_kept(c)) append_utf8(out, c);
      continue;
    }
    append_lowered_kept(out, c);
  }
  return out;
}

std::string apply_replacements(std::string_view text, const ReplacementTable& table) {
  std::vector<Row> rows;
  rows.reserve(table.size());
  for (const auto& [from, to] : table) rows.emplace_back(from, to);
  return apply_rows(text, rows);
}

namespace {
template <std::size_t N>
ReplacementTable public_table(const std::array<Row, N>& rows) {
  ReplacementTable table;
  for (const Row& row : rows) table.emplace_back(row.from, row.to);
  return table;
}
}  // namespace

const ReplacementTable& consonant_table() {
  static const ReplacementTable table = public_table(kConsonantRows);
  return table;
}

const ReplacementTable& vowel_table() {
  static const ReplacementTable table = public_table(kVowelRows);
  return table;
}

std::string rewrite_suffix(std::string_view text) {
  for (std::string_view ending : kAohEndings) {
    if (text.ends_with(ending)) {
      std::string out(text.substr(0, text.size() - ending.size()));
      out.append("aoh");
      return out;
    }
  }
  return std::string(text);
}

std::vector<std::string> swap_variants(std::string_view text) {
  std::vector<std::string> result;
  std::unordered_set<std::string> members;
  for_each_swap(text, [&](const std::string& formed) {
    if (formed != text && members.insert(formed).second) result.push_back(formed);
  });
  return result;
}

std::string consonant_skeleton(std::string_view text) {
  const std::string t = apply_rows(text, kConsonantRows);
  std::string out;
  std::string_view last;
  for (std::size_t pos = 0; pos < t.size();) {
    const std::string_view ch = char_at(t, pos);
    pos += ch.size();
    if (is_skeleton_vowel(ch) || ch == last) continue;
    out.append(ch);
    last = ch;
  }
  return out;
}

void push_unique(std::vector<std::string>& list, std::unordered_set<std::string>& members,
                 std::string text) {
  if (text.empty() || members.contains(text)) return;
  members.insert(text);
  list.push_back(std::move(text));
}

std::vector<std::string> roman_variants(std::string_view text) {
  const std::string n = normalize_roman(text);
  if (n.empty()) return {};
  const std::string c = collapse(n);
  // Most spans have no doubled letter: then every step over c repeats the
  // step over n, and its texts would only be dropped as duplicates.
  const bool same = c == n;

  VariantList list;
  list.push(n);
  list.push(c);
  list.push(apply_rows(n, kConsonantRows));
  if (!same) list.push(apply_rows(c, kConsonantRows));
  list.push(apply_rows(n, kVowelRows));
  if (!same) list.push(apply_rows(c, kVowelRows));
  const std::string suffix_n = rewrite_suffix(n);
  const std::string suffix_c = same ? suffix_n : rewrite_suffix(c);
  list.push(suffix_n);
  list.push(suffix_c);
  // A swap equal to its source is already listed (n and c come first), so the
  // list's de-duplication drops it just as swap_variants does.
  for_each_swap(n, [&](const std::string& formed) { list.push(formed); });
  if (!same) for_each_swap(c, [&](const std::string& formed) { list.push(formed); });
  list.push(apply_rows(suffix_c, kConsonantRows));
  std::string skeleton_n = consonant_skeleton(n);
  if (!skeleton_n.empty()) list.push("sk:" + skeleton_n);
  if (!same) {
    std::string skeleton_c = consonant_skeleton(c);
    if (!skeleton_c.empty()) list.push("sk:" + skeleton_c);
  }
  return list.take();
}

std::vector<std::string> char_bigrams(std::string_view key) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < key.size(); pos += char_at(key, pos).size()) {
    starts.push_back(pos);
  }
  const std::size_t k = starts.size();
  if (k == 0) return {};
  if (k <= 2) return {std::string(key)};
  std::vector<std::string> out;
  out.reserve(k - 1);
  starts.push_back(key.size());
  for (std::size_t i = 0; i + 1 < k; ++i) {
    out.emplace_back(key.substr(starts[i], starts[i + 2] - starts[i]));
  }
  return out;
}

}  // namespace lotrevan
