#!/usr/bin/env python3
"""Writes the lexicon, English, corpus and next-word sources of data/ from the extracted lists.

usage: build_lexicon.py WORK_DIR DATA_DIR

WORK_DIR holds what run.sh extracted:
  romanized.tsv      word<TAB>key[<TAB>key...][<TAB><TAB>chat key...] for every well-formed word of
                     the two word lists: the romanizer's keys, then after an empty field the
                     keys of chat readings
  tesseract.txt      the words of tesseract's Khmer model, one a line
  english_pairs.tsv  english<TAB>khmer<TAB>source
  english_words.tsv  word<TAB>canonical for the letter runs of those translations (empty when
                     the run is not well-formed Khmer)
  word_unigrams.tsv, word_bigrams.tsv, surface_unigrams.tsv, next_bigrams.tsv (segment_corpus)
  catalogs/          when present, segment_corpus's tables of the other km catalogs of Debian:
                     their word and next-word counts are added; their surfaces are not used, so
                     that no text of them is shipped

Words: every word of ICU's list, and the words of tesseract's list that the corpus has.
Frequencies: a word seen in the corpus gets 40 + its count scaled so that the commonest word lands
near 150,000, like a real frequency list; an unseen word of tesseract's list, which holds the common
words, gets 12 to 30; a word only in ICU's list 1 to 3; a word the corpus lacks gets one more for
each other listed word that starts or ends with it, at most 8. Every word gets its first romanized
key; the further keys go first to the commonest words (all their keys), then by the spellings a key
of their kind reaches per byte of the image (record_yield, record_bytes), within RECORD_BYTES, so
that the images stay within their size budget (80 MB together). Left out: single letters, a lone
consonant with a sign the romanizer cannot write, words of ឝ ឞ the corpus lacks, and English keys
under four characters; spellings drawn alike are folded into one target (see data/README.md).
"""

import bisect
import math
import os
import re
import subprocess
import sys

# The bytes the generated records may take in the images, by record_bytes' estimate: with the
# rest of the data the three images stay within their 80 MB.
RECORD_BYTES = int(os.environ.get("LOTREVAN_RECORD_BYTES", "63900000"))
# A word neither the corpus nor tesseract's list has is left out when its record would cost more
# than this (a key of about 18 letters or more): such words reach less per byte than the further
# keys of shorter ones.
MAX_UNATTESTED_RECORD_BYTES = 1300
COMMON_WORDS = int(os.environ.get("LOTREVAN_COMMON_WORDS", "500"))
COMMON_WORD_PLACES = int(os.environ.get("LOTREVAN_COMMON_WORD_PLACES", "12"))
SURFACE_LIMIT = 50000
MIN_NEXT_WORD_COUNT = 2
# A corpus word pair seen once tells the path scores little, and its bytes buy about a record of
# the lexicon for every two pairs.
MIN_CORPUS_PAIR_COUNT = 2
MAX_ENGLISH_TARGETS = 3
TOP_FREQUENCY = 150000
COMPOUND_BONUS = 8
CHAT = "\x00"  # marks a chat key in a word's key list
# Chat keys reach fewer of the spellings measured per record than any further key of the
# romanizer, so they come after all of those (but for the commonest words, which get them all).
CHAT_PLACE = 6
# English keys this short are mostly abbreviations of the catalogs ("Ln", "Col", "No"); the
# hand-written English list gives the short words people do type.
MIN_ENGLISH_KEY_CHARS = 4
# Signs the romanizer writes no letter for: a lone consonant carrying one reads as the bare letter.
UNWRITTEN_SIGNS = set("\u17CC\u17CD\u17D1")
RARE_LETTERS = set("\u179D\u179E")  # ឝ ឞ, Sanskrit letters
# Signs no key writes anywhere in a word (viriam, kakabat, atthacan): such a word's keys are those
# of the word without the sign.
SILENT_SIGNS = set("\u17D1\u17CE\u17DD")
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


def word_frequency(word, corpus, tesseract, scale):
    count = corpus.get(word, 0)
    if count > 0:
        return 40 + round(scale * count)
    if word in tesseract:
        return 30 if char_count(word) <= 6 else 20 if char_count(word) <= 10 else 12
    return 3 if char_count(word) <= 4 else 2 if char_count(word) <= 8 else 1


def clusters(word):
    """The bases of a word's clusters: letters and independent vowels not below a coeng."""
    bases = []
    for i, c in enumerate(word):
        if "\u1780" <= c <= "\u17B3" and (i == 0 or word[i - 1] != "\u17D2"):
            bases.append(c)
    return bases


def excluded(word, corpus_count):
    """A single consonant, a lone consonant with a sign the romanizer cannot write, or, unless
    the corpus uses it, a word of the Sanskrit letters ឝ ឞ or with a sign no key writes: their
    keys spell a commoner word."""
    if len(clusters(word)) == 1 and len(word) == 1:
        return True
    if len(clusters(word)) == 1 and UNWRITTEN_SIGNS & set(word) and "\u17D2" not in word:
        return True
    return bool((RARE_LETTERS | SILENT_SIGNS) & set(word)) and corpus_count.get(word, 0) == 0


def lookalike_keys(work, words):
    """word -> the key its look-alike spellings share, from run.sh's canonical_words."""
    text = "".join(w + "\n" for w in words)
    out = subprocess.run([os.path.join(work, "canonical_words")], input=text, text=True,
                         capture_output=True, check=True).stdout
    keys = {}
    for line in out.splitlines():
        fields = line.split("\t")
        keys[fields[0]] = fields[2]
    return keys


def romanized(work, words):
    """word -> its keys, from run.sh's romanizer (words that are not well-formed are left out)."""
    out = subprocess.run([os.path.join(work, "romanize")], input="".join(w + "\n" for w in words),
                         text=True, capture_output=True, check=True).stdout
    return {fields[0]: split_keys(fields[1:])
            for fields in (line.split("\t") for line in out.splitlines())}


def ordered_keys(keys):
    """(key, place) for each distinct key: the romanizer's keys by their place, then the chat
    keys from place CHAT_PLACE on."""
    picks, chats, seen = [], [], set()
    for k in keys:
        bare = k.lstrip(CHAT)
        if bare in seen:
            continue
        seen.add(bare)
        (chats if k.startswith(CHAT) else picks).append(bare)
    return ([(k, place) for place, k in enumerate(picks)] +
            [(k, CHAT_PLACE + i) for i, k in enumerate(chats)])


def split_keys(fields):
    """The romanizer's keys, then its chat keys each marked CHAT (the empty field between them
    dropped)."""
    if "" not in fields:
        return list(fields)
    cut = fields.index("")
    return fields[:cut] + [CHAT + k for k in fields[cut + 1:]]


def record_bytes(work, keys):
    """key -> the bytes a record of it adds to the images, about: a fixed part (entry, strings,
    legacy indexes) and a part for each gram posting and each variant (alias key, its postings
    and composer nodes), as measured over the built images. From run.sh's key_costs."""
    out = subprocess.run([os.path.join(work, "key_costs")],
                         input="".join(k + "\n" for k in sorted(set(keys))), text=True,
                         capture_output=True, check=True).stdout
    cost = {}
    for line in out.splitlines():
        key, postings, variants = line.split("\t")
        cost[key] = 95 + 8 * int(postings) + 19 * int(variants)
    return cost


# The spellings a further key of each kind reaches per record, relative, for a record of a fixed
# cost, measured over one half of a list of spellings (and checked on the other): by place in
# the word's list (chat keys from CHAT_PLACE on), times EVIDENCE_YIELD for a word the corpus or
# tesseract's list has. A second key that only reads the inherent vowel the other way reaches
# most, as spellers split about evenly there.
PLACE_YIELD = {1: 1.9, 2: 1.1, 3: 0.7, 4: 0.45, 5: 0.42}
CHAT_YIELD = 0.36
SWAP_YIELD = 4.4
EVIDENCE_YIELD = 2.4
SWAP_EVIDENCE_YIELD = 1.6


def record_yield(place, swap, evidence):
    """A further key's relative yield. Shorter records reach more per record as well as costing
    fewer bytes (short words are the common ones), so the budget ranks by yield over the square
    of the cost."""
    if swap:
        return SWAP_YIELD * (SWAP_EVIDENCE_YIELD if evidence else 1)
    return PLACE_YIELD.get(place, CHAT_YIELD) * (EVIDENCE_YIELD if evidence else 1)


def main():
    work, data = sys.argv[1], sys.argv[2]
    unigrams = read_counts(os.path.join(work, "word_unigrams.tsv"))
    surfaces = read_counts(os.path.join(work, "surface_unigrams.tsv"))
    bigrams = read_pairs(os.path.join(work, "word_bigrams.tsv"))
    next_pairs = read_pairs(os.path.join(work, "next_bigrams.tsv"))
    catalogs = os.path.join(work, "catalogs")
    if os.path.isdir(catalogs):
        for table, name, reader in ((unigrams, "word_unigrams.tsv", read_counts),
                                    (bigrams, "word_bigrams.tsv", read_pairs),
                                    (next_pairs, "next_bigrams.tsv", read_pairs)):
            for key, count in reader(os.path.join(catalogs, name)).items():
                table[key] = table.get(key, 0) + count
    with open(os.path.join(work, "tesseract.txt"), encoding="utf-8") as f:
        tesseract = {line.strip() for line in f if line.strip()}

    with open(os.path.join(work, "icu.txt"), encoding="utf-8") as f:
        icu = {line.strip() for line in f if line.strip()}
    # The commonest corpus word lands near 150,000 whatever the corpus's size, below the
    # hand-written everyday words.
    scale = TOP_FREQUENCY / max(unigrams.values(), default=1)
    corpus_count = {}
    for table in (unigrams, surfaces):
        for w, c in table.items():
            corpus_count[w] = corpus_count.get(w, 0) + c

    # The hand-written records, whose spellings and keys the generated ones defer to.
    written = set()
    written_keys = set()
    written_targets = set()
    for name in ("00-core.tsv", "curated.tsv"):
        with open(os.path.join(data, "lexicon", name), encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if not line.startswith("#") and len(fields) >= 3:
                    written.add((fields[0], fields[1]))
                    written_keys.add(fields[0])
                    written_targets.add(fields[1])
    with open(os.path.join(data, "english", "00-core.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if not line.startswith("#") and len(fields) >= 3:
                written_targets.add(fields[1])

    # Every word of ICU's list; of tesseract's list (which holds many phrases) only the words the
    # corpus has, so that the image keeps room for more keys of the common words. Left out:
    # words whose keys would lose what makes them differ from a commoner word (see excluded()).
    words = []  # (word, keys, frequency)
    left_out = 0
    with open(os.path.join(work, "romanized.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not (fields[0] in icu or unigrams.get(fields[0], 0) > 0):
                continue
            if excluded(fields[0], corpus_count):
                left_out += 1
                continue
            words.append((fields[0], split_keys(fields[1:]),
                          word_frequency(fields[0], unigrams, tesseract, scale)))

    # Spellings drawn alike are one word, under the spelling the corpus uses most (a hand-written
    # spelling first); the keys of the others lead to it.
    fold = lookalike_keys(work, [w for w, _, _ in words] + sorted(written_targets))
    chosen = {}
    for w in sorted(written_targets):
        chosen.setdefault(fold.get(w, w), w)
    by_class = {}
    for w, _, _ in words:
        by_class.setdefault(fold.get(w, w), []).append(w)
    for cls, members in by_class.items():
        if cls not in chosen:
            chosen[cls] = min(members, key=lambda m: (-corpus_count.get(m, 0), m.encode("utf-8")))
    own_keys = {w: keys for w, keys, _ in words}
    missing = sorted({chosen[fold.get(w, w)] for w, _, _ in words} - own_keys.keys())
    own_keys.update(romanized(work, missing))
    merged = {}
    for w, keys, freq in words:
        target = chosen[fold.get(w, w)]
        old_keys, old_freq = merged.get(target, (list(own_keys.get(target, [])), 0))
        merged[target] = (old_keys + keys, max(old_freq, freq))
    folded_away = len(words) - len(merged)
    words = [(w, ordered_keys(keys), freq) for w, (keys, freq) in merged.items()]
    frequency = {w: freq for w, _, freq in words}
    # ICU's list and tesseract's give no frequencies. A word the corpus lacks ranks by how many
    # other listed words start or end with it (a root word builds many compounds, a rare word
    # few): one more for each, at most COMPOUND_BONUS, which keeps it below the next class.
    listed = sorted(icu | tesseract)
    reversed_listed = sorted(w[::-1] for w in listed)

    def extensions(sorted_words, w):
        return (bisect.bisect_left(sorted_words, w + "\U0010FFFF") -
                bisect.bisect_right(sorted_words, w))

    for w, freq in frequency.items():
        if unigrams.get(w, 0) == 0:
            frequency[w] = freq + min(COMPOUND_BONUS, extensions(listed, w) +
                                      extensions(reversed_listed, w[::-1]))
    words = [(w, keys, frequency[w]) for w, keys, _ in words]
    evidence = {w for w, _, _ in words if unigrams.get(w, 0) > 0 or w in tesseract}

    # A key the hand-written lists already give the word needs no record of its own; a further
    # key they give other words is left to those (the everyday words keep their usual keys).
    # First keys for every word; the further keys within RECORD_BYTES of the image, the further
    # keys, chat keys included, of the COMMON_WORDS commonest corpus words first (they are typed
    # in every way), then by the spellings a key of its kind reaches per byte (record_yield).
    common = {w for w, _ in by_count(unigrams.items())[:COMMON_WORDS]}
    cost = record_bytes(work, [key for _, keys, _ in words for key, _ in keys])
    # A long word that only ICU's list has (mostly compounds, which the decoders build from their
    # parts) costs several short words' records and is seldom typed whole.
    unattested = {w for w, keys, _ in words
                  if w not in evidence and w not in written_targets
                  and cost[keys[0][0]] > MAX_UNATTESTED_RECORD_BYTES}
    words = [entry for entry in words if entry[0] not in unattested]
    records = [(keys[0][0], w, freq) for w, keys, freq in words
               if (keys[0][0], w) not in written]
    extra_keys = [(w, key, place, keys[0][0], freq) for w, keys, freq in words
                  for key, place in keys[1:]
                  if (key, w) not in written and key not in written_keys]
    spent = sum(cost[k] for k, _, _ in records)

    def priority(w, key, place, first):
        if w in common and place <= COMMON_WORD_PLACES:
            return -math.inf
        return -record_yield(place, inherent_swap_only(first, key) if place == 1 else False,
                             w in evidence) / cost[key] ** 2

    extra = sorted((priority(w, key, place, first), w.encode("utf-8"), key, w, freq)
                   for w, key, place, first, freq in extra_keys)
    for *_, key, w, freq in extra:
        if spent + cost[key] > RECORD_BYTES:
            continue
        spent += cost[key]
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
            word, form = line.rstrip("\n").split("\t")[:2]
            canonical[word] = form
    english = {}
    dropped = 0
    emoji_names = 0
    with open(os.path.join(work, "english_pairs.tsv"), encoding="utf-8") as f:
        for line in f:
            key, target, source = line.rstrip("\n").split("\t")
            # An emoji's description ("leftwards arrow tail") is no text anyone types for its
            # Khmer name; its one-word names are kept.
            if source == "cldr/annotation" and " " in key:
                emoji_names += 1
                continue
            if not all(canonical.get(w) for w in KHMER_LETTERS.findall(target)):
                dropped += 1
                continue
            target = KHMER_LETTERS.sub(lambda m: canonical[m.group(0)], target)
            group = "cldr" if source.startswith("cldr/") else "catalogs"
            english.setdefault(group, {}).setdefault(key, {})
            english[group][key][target] = english[group][key].get(target, 0) + 1
    english_fold = lookalike_keys(
        work, sorted({t for g in english.values() for ts in g.values() for t in ts}))
    short_keys = 0
    for group, header in (("catalogs", "English source strings of the LibreOffice catalogs "
                                       "(MPL-2.0) with their Khmer-only translations."),
                          ("cldr", "CLDR English and Khmer names: territories, languages, "
                                   "scripts, currencies and one-word emoji names "
                                   "(Unicode licence).")):
        rows = []
        for key, targets in sorted(english.get(group, {}).items()):
            if len(key) < MIN_ENGLISH_KEY_CHARS:
                short_keys += 1
                continue
            spelled = {}
            for target, seen in targets.items():
                cls = english_fold.get(target, target)
                target = chosen.setdefault(cls, target)
                spelled[target] = spelled.get(target, 0) + seen
            ranked = sorted(spelled.items(), key=lambda kv: (-kv[1], kv[0].encode("utf-8")))
            for target, seen in ranked[:MAX_ENGLISH_TARGETS]:
                base = frequency.get(target, word_frequency(target, unigrams, tesseract, scale))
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
          [(a, b, c) for (a, b), c in by_count(bigrams.items())
           if c >= MIN_CORPUS_PAIR_COUNT])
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
    print(f"build_lexicon: {left_out} words left out, {folded_away} look-alike spellings "
          f"folded, {len(unattested)} long unattested words left out, {short_keys} short "
          f"English keys and {emoji_names} emoji descriptions dropped", file=sys.stderr)
    print(f"build_lexicon: {len(records)} records over {len(words)} words, "
          f"{sum(len(t) for g in english.values() for t in g.values())} english pairs "
          f"({dropped} malformed dropped), "
          f"{len(unigrams)} corpus words, {len(kept)} next-word pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
