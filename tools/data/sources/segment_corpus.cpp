// Segments the Khmer running text with ICU's word break iterator for "km" and writes the
// count tables of data/corpus and data/next_word. Built by run.sh with g++ and pkg-config
// icu-uc; not part of the CMake build.
//
// usage: segment_corpus CORPUS.txt OUT_DIR
// Writes OUT_DIR/word_unigrams.tsv, word_bigrams.tsv, surface_unigrams.tsv, next_bigrams.tsv
// (unsorted, unpruned; the lexicon builder sorts and prunes them).
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

bool is_khmer_letter(UChar32 c) { return c >= 0x1780 && c <= 0x17D2; }
bool is_khmer_word_char(UChar32 c) { return (c >= 0x1780 && c <= 0x17D3) || c == 0x17DD; }
bool is_digit(UChar32 c) { return (c >= '0' && c <= '9') || (c >= 0x17E0 && c <= 0x17E9); }

enum class Kind { Word, Number, Space, Other };

Kind kind_of(const icu::UnicodeString& token) {
  bool all_khmer = true;
  bool any_letter = false;
  bool all_digits = true;
  bool all_space = true;
  for (int32_t i = 0; i < token.length();) {
    const UChar32 c = token.char32At(i);
    i += U16_LENGTH(c);
    if (!is_khmer_word_char(c)) all_khmer = false;
    if (is_khmer_letter(c)) any_letter = true;
    if (!is_digit(c) && c != '.' && c != ',') all_digits = false;
    if (c != ' ' && c != 0x00A0 && c != '\t') all_space = false;
  }
  if (all_space) return Kind::Space;
  if (all_khmer && any_letter) return Kind::Word;
  if (all_digits) return Kind::Number;
  return Kind::Other;
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

void write_counts(const std::string& path, const std::map<std::string, long>& counts) {
  std::ofstream out(path);
  for (const auto& [key, count] : counts) out << key << '\t' << count << '\n';
}

void write_pairs(const std::string& path,
                 const std::map<std::pair<std::string, std::string>, long>& counts) {
  std::ofstream out(path);
  for (const auto& [key, count] : counts) {
    out << key.first << '\t' << key.second << '\t' << count << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: segment_corpus CORPUS.txt OUT_DIR\n");
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale("km"), status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "word break iterator: %s\n", u_errorName(status));
    return 1;
  }
  std::map<std::string, long> unigrams, surfaces;
  std::map<std::pair<std::string, std::string>, long> bigrams, next;
  std::ifstream in(argv[1]);
  std::string line;
  long tokens = 0;
  while (std::getline(in, line)) {
    icu::UnicodeString raw = icu::UnicodeString::fromUTF8(line);
    // Surface strings: the runs that translators wrote between blanks and zero-width spaces.
    icu::UnicodeString run;
    auto flush_run = [&] {
      if (!run.isEmpty() && kind_of(run) == Kind::Word) ++surfaces[utf8(run)];
      run.remove();
    };
    for (int32_t i = 0; i < raw.length();) {
      const UChar32 c = raw.char32At(i);
      i += U16_LENGTH(c);
      if (is_khmer_word_char(c)) {
        run.append(c);
      } else {
        flush_run();
      }
    }
    flush_run();
    // Their zero-width spaces are often misplaced, so the words come from ICU instead.
    icu::UnicodeString text;
    for (int32_t i = 0; i < raw.length();) {
      const UChar32 c = raw.char32At(i);
      i += U16_LENGTH(c);
      if (c != 0x200B) text.append(c);
    }
    words->setText(text);
    std::string previous_word;     // last Khmer word, for word bigrams
    std::string previous = "<s>";  // previous token for next-word counts
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
      const icu::UnicodeString token = text.tempSubStringBetween(start, end);
      switch (kind_of(token)) {
        case Kind::Word: {
          const std::string word = utf8(token);
          ++unigrams[word];
          ++tokens;
          if (!previous_word.empty()) ++bigrams[{previous_word, word}];
          ++next[{previous, word}];
          previous_word = word;
          previous = word;
          break;
        }
        case Kind::Number:
          previous_word.clear();
          previous = "<num>";
          break;
        case Kind::Space:
          break;
        case Kind::Other:
          // Punctuation and foreign words end the run of adjacent words.
          previous_word.clear();
          previous = "<s>";
          break;
      }
    }
  }
  const std::string out = argv[2];
  write_counts(out + "/word_unigrams.tsv", unigrams);
  write_counts(out + "/surface_unigrams.tsv", surfaces);
  write_pairs(out + "/word_bigrams.tsv", bigrams);
  write_pairs(out + "/next_bigrams.tsv", next);
  std::fprintf(stderr, "segment_corpus: %ld words, %zu distinct, %zu surfaces, %zu bigrams\n",
               tokens, unigrams.size(), surfaces.size(), bigrams.size());
  return 0;
}
