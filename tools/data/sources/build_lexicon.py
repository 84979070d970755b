#!/usr/bin/env python3
"""Writes the lexicon, English, corpus and next-word sources of data/ from the extracted lists.

usage: build_lexicon.py WORK_DIR DATA_DIR

WORK_DIR holds what run.sh extracted:
  romanized.tsv      word<TAB>key[<TAB>key...] for every well-formed word of the two word lists
  tesseract.txt      the words of tesseract's Khmer model, one a line
  english_pairs.tsv  english<TAB>khmer<TAB>source
  english_words.tsv  word<TAB>canonical for the letter runs of those translations (empty when
                     the run is not well-formed Khmer)
  word_unigrams.tsv, word_bigrams.tsv, surface_unigrams.tsv, next_bigrams.tsv (segment_corpus)

Words: every word of ICU's list, and the words of tesseract's list that the corpus has.
Frequencies: a word seen in the corpus gets 40 + 12 x its count (the commonest word lands near
150,000, like a real frequency list); an unseen word of tesseract's list, which holds the common
words, gets 12 to 30; a word only in ICU's list 1 to 3. Every word gets its first romanized key; the further keys go
first to the commonest words (all their keys), then a word's second key before any third (the second keys that
only read the inherent vowel the other way first, the words with corpus or tesseract evidence
before the others), within MAX_RECORDS, so that the images stay within their size budget.
"""

import os
import re
import sys

MAX_RECORDS = int(os.environ.get("LOTREVAN_MAX_RECORDS", "89500"))
COMMON_WORDS = int(os.environ.get("LOTREVAN_COMMON_WORDS", "500"))
COMMON_WORD_PLACES = int(os.environ.get("LOTREVAN_COMMON_WORD_PLACES", "5"))
SURFACE_LIMIT = 50000
MIN_NEXT_WORD_COUNT = 2
MAX_ENGLISH_TARGETS = 3
KHMER_LETTERS = re.compile(r"[\u1780-\u17D3\u17DD]+")


def read_counts(path):
    counts = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, count = line.rstrip("\n").split("\t")
            counts[key] = counts.get(key, 0) + int(count)
    return counts


def read_pairs(path):
    pairs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            first, second, count = line.rstrip("\n").split("\t")
            pairs[(first, second)] = pairs.get((first, second), 0) + int(count)
    return pairs


def by_count(items):
    return sorted(items, key=lambda kv: (-kv[1], kv[0].encode("utf-8") if isinstance(kv[0], str)
                                         else tuple(x.encode("utf-8") for x in kv[0])))


def write(path, header, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for line in header:
            f.write("# " + line + "\n")
        for row in rows:
            f.write("\t".join(str(x) for x in row) + "\n")


def char_count(word):
    return len(word)


def inherent_swap_only(first, other):
    """Whether two keys differ only in reading the inherent vowel "a" or "o" (or in doubling)."""
    def fold(key):
        return re.sub(r"(.)\1+", r"\1", key.replace("a", "o"))
    return fold(first) == fold(other)


def word_frequency(word, corpus, tesseract):
    count = corpus.get(word, 0)
    if count > 0:
        return 40 + 12 * count
    if word in tesseract:
        return 30 if char_count(word) <= 6 else 20 if char_count(word) <= 10 else 12
    return 3 if char_count(word) <= 4 else 2 if char_count(word) <= 8 else 1


def main():
    work, data = sys.argv[1], sys.argv[2]
    unigrams = read_counts(os.path.join(work, "word_unigrams.tsv"))
    surfaces = read_counts(os.path.join(work, "surface_unigrams.tsv"))
    bigrams = read_pairs(os.path.join(work, "word_bigrams.tsv"))
    next_pairs = read_pairs(os.path.join(work, "next_bigrams.tsv"))
    with open(os.path.join(work, "tesseract.txt"), encoding="utf-8") as f:
        tesseract = {line.strip() for line in f if line.strip()}

    with open(os.path.join(work, "icu.txt"), encoding="utf-8") as f:
        icu = {line.strip() for line in f if line.strip()}

    # Every word of ICU's list; of tesseract's list (which holds many phrases) only the words the
    # corpus has, so that the image keeps room for more keys of the common words.
    words = []  # (word, keys, frequency)
    with open(os.path.join(work, "romanized.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not (fields[0] in icu or unigrams.get(fields[0], 0) > 0):
                continue
            words.append((fields[0], fields[1:], word_frequency(fields[0], unigrams, tesseract)))
    frequency = {w: freq for w, _, freq in words}
    evidence = {w for w, _, _ in words if unigrams.get(w, 0) > 0 or w in tesseract}

    # A key the hand-written lists already give the word needs no record of its own.
    written = set()
    for name in ("00-core.tsv", "curated.tsv"):
        with open(os.path.join(data, "lexicon", name), encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if not line.startswith("#") and len(fields) >= 3:
                    written.add((fields[0], fields[1]))

    # First keys for every word; the further keys within MAX_RECORDS, in this order:
    # - the next COMMON_WORD_PLACES keys of the COMMON_WORDS commonest corpus words, which are
    #   typed in every way;
    # - then by place in the word's list, as each further key finds fewer spellings than the one
    #   before it;
    # - among second keys, first those that only read the inherent vowel the other way ("a" for
    #   "o"): spellers split about evenly there, while the other readings are mostly agreed;
    # - then the words seen in the corpus or tesseract's list, typed far more often than a word
    #   only in ICU's list; then by falling frequency.
    common = {w for w, _ in by_count(unigrams.items())[:COMMON_WORDS]}

    def rank(word, place, key, first, freq):
        if word in common and place <= COMMON_WORD_PLACES:
            return (0, 0, 0, -freq)
        swap = place == 1 and inherent_swap_only(first, key)
        return (place, 0 if swap else 1, 0 if word in evidence else 1, -freq)

    records = [(keys[0], w, freq) for w, keys, freq in words if (keys[0], w) not in written]
    extra = sorted((rank(w, place, key, keys[0], freq) + (w.encode("utf-8"), key, w, freq)
                    for w, keys, freq in words for place, key in enumerate(keys[1:], 1)
                    if (key, w) not in written))
    for *_, key, w, freq in extra[:max(0, MAX_RECORDS - len(records))]:
        records.append((key, w, freq))
    records.sort(key=lambda r: (r[0], -r[2], r[1].encode("utf-8")))
    write(os.path.join(data, "lexicon/generated.tsv"),
          ["Generated by tools/data/sources (make data-sources): romanized keys of the words of",
           "ICU's Khmer dictionary and tesseract's Khmer word list (see LICENSES/).",
           "key\ttarget\tfrequency"], records)

    # English keys: catalog strings and CLDR names, the targets each key has most often.
    # Targets in the standard character order; a translation with a malformed word (a sign
    # typed twice, a vowel before a subscript) is left out.
    canonical = {}
    with open(os.path.join(work, "english_words.tsv"), encoding="utf-8") as f:
        for line in f:
            word, form = line.rstrip("\n").split("\t")
            canonical[word] = form
    english = {}
    dropped = 0
    with open(os.path.join(work, "english_pairs.tsv"), encoding="utf-8") as f:
        for line in f:
            key, target, source = line.rstrip("\n").split("\t")
            if not all(canonical.get(w) for w in KHMER_LETTERS.findall(target)):
                dropped += 1
                continue
            target = KHMER_LETTERS.sub(lambda m: canonical[m.group(0)], target)
            group = "cldr" if source.startswith("cldr/") else "catalogs"
            english.setdefault(group, {}).setdefault(key, {})
            english[group][key][target] = english[group][key].get(target, 0) + 1
    for group, header in (("catalogs", "English source strings of the LibreOffice catalogs "
                                       "(MPL-2.0) with their Khmer-only translations."),
                          ("cldr", "CLDR English and Khmer names: territories, languages, "
                                   "scripts, currencies and emoji (Unicode licence).")):
        rows = []
        for key, targets in sorted(english.get(group, {}).items()):
            ranked = sorted(targets.items(), key=lambda kv: (-kv[1], kv[0].encode("utf-8")))
            for target, seen in ranked[:MAX_ENGLISH_TARGETS]:
                base = frequency.get(target, word_frequency(target, unigrams, tesseract))
                rows.append((key, target, max(1, base + 100 * seen)))
        write(os.path.join(data, f"english/{group}.tsv"),
              ["Generated by tools/data/sources (make data-sources).", header,
               "key\ttarget\tfrequency"], rows)

    corpus_header = ["Generated by tools/data/sources (make data-sources) from the Khmer text of",
                     "the LibreOffice and Firefox catalogs and help (MPL-2.0) and CLDR (Unicode",
                     "licence), segmented with ICU's word break iterator for km."]
    write(os.path.join(data, "corpus/word_unigrams.tsv"), corpus_header + ["word\tcount"],
          by_count(unigrams.items()))
    write(os.path.join(data, "corpus/word_bigrams.tsv"), corpus_header + ["first\tsecond\tcount"],
          [(a, b, c) for (a, b), c in by_count(bigrams.items())])
    write(os.path.join(data, "corpus/surface_unigrams.tsv"),
          corpus_header + ["Surface strings: the runs written between blanks and zero-width "
                           "spaces.", "surface\tcount"],
          by_count(surfaces.items())[:SURFACE_LIMIT])
    # No tagged corpus is available: the tag tables and entry tags stay empty.
    for name in ("tag_unigrams.tsv", "tag_bigrams.tsv", "entry_tags.tsv"):
        write(os.path.join(data, "corpus", name),
              ["No part-of-speech tagged corpus is available; intentionally empty."], [])

    kept = [(a, b, c) for (a, b), c in by_count(next_pairs.items()) if c >= MIN_NEXT_WORD_COUNT]
    write(os.path.join(data, "next_word/unigrams.tsv"), corpus_header + ["word\tcount"],
          by_count(unigrams.items()))
    write(os.path.join(data, "next_word/bigrams.tsv"),
          corpus_header + ["Previous word <s>: the start of a text or a run after punctuation;",
                           "<num>: a number.", "previous\tnext\tcount"], kept)
    print(f"build_lexicon: {len(records)} records over {len(words)} words, "
          f"{sum(len(t) for g in english.values() for t in g.values())} english pairs "
          f"({dropped} malformed dropped), "
          f"{len(unigrams)} corpus words, {len(kept)} next-word pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
