#!/usr/bin/env python3
"""Pulls the Khmer running text and the English/Khmer word pairs out of the unpacked packages.

usage: extract_text.py ROOT OUT_DIR [CATALOG_ROOT]

ROOT holds the unpacked libreoffice-l10n-km, libreoffice-help-km, firefox-esr-l10n-km and
unicode-cldr-core packages (dpkg-deb -x); CATALOG_ROOT the km message catalogs of the other
Debian packages that have them, whose translations are counted as words only. Writes to
OUT_DIR:
  corpus.txt         one Khmer text unit a line (catalog message, help paragraph, CLDR value)
  catalog_corpus.txt with CATALOG_ROOT, the Khmer messages of those other catalogs, one a line
  english_pairs.tsv  english<TAB>khmer<TAB>source for single-word English strings whose
                     translation is Khmer only (catalogs) and for CLDR names, which may have
                     several words ("South Africa")
  english_words.txt  the distinct runs of Khmer letters and signs in those translations, one a
                     line, for run.sh to put in their standard order (canonical_words)
"""

import gettext
import glob
import html.parser
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

KHMER = re.compile(r"[\u1780-\u17FF\u19E0-\u19FF]")
KHMER_ONLY = re.compile(r"^[\u1780-\u17FF]+$")
# A name's words are separated by single spaces, and only where the Khmer text has them.
KHMER_NAME = re.compile(r"^[\u1780-\u17FF]+(?: [\u1780-\u17FF]+)*$")
ENGLISH_WORD = re.compile(r"^[A-Za-z][a-z]+$|^[A-Z][A-Za-z]+$")
# A CLDR name: words of Latin letters ("Côte d’Ivoire", "St. Lucia", "Bosnia & Herzegovina").
# Names with a colon or comma ("flag: Cambodia", "family: man, woman, boy") are compounds of
# names, not names, and are left out.
LATIN = "A-Za-z\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u024F"
NAME_WORD = f"[{LATIN}][{LATIN}'\u2019.-]*"
ENGLISH_NAME = re.compile(f"^{NAME_WORD}(?: (?:&|{NAME_WORD}))*$")
SPACES = re.compile(r" +")
# Letters and signs; the rest of the Khmer block (punctuation, digits) has no character order.
KHMER_LETTERS = re.compile(r"[\u1780-\u17D3\u17DD]+")
ACCEL = re.compile(r"\((?:~|_|&)?[A-Za-z0-9]\)|[~&_](?=\w)")
PLACEHOLDER = re.compile(r"\{[^{}]*\}|%\d*\$?[sSdDfu@]|\$\w+|\$\{[^}]*\}|<[^>]+>|&\w+;")


def clean(text):
    text = ACCEL.sub("", text)
    text = PLACEHOLDER.sub(" ", text)
    return text.strip()


def khmer_only(text, pattern=KHMER_ONLY):
    text = SPACES.sub(" ", text.replace("\u200b", "")).strip()
    return text if text and pattern.match(text) else None


class Out:
    def __init__(self, out_dir):
        self.corpus = open(os.path.join(out_dir, "corpus.txt"), "w", encoding="utf-8")
        self.pairs = open(os.path.join(out_dir, "english_pairs.tsv"), "w", encoding="utf-8")
        self.lines = 0
        self.pair_count = 0
        self.words = set()

    def text(self, text):
        for line in text.splitlines():
            line = line.strip()
            if KHMER.search(line):
                self.corpus.write(line + "\n")
                self.lines += 1

    def pair(self, english, khmer, source, name=False):
        """name: a CLDR name, which may have several words; otherwise one word."""
        # "Name:" and "ឈ្មោះ៖", "Open..." and "បើក...": labels keep their trailing marks.
        english = english.strip() if name else english.strip().rstrip(":.\u2026").strip()
        target = khmer_only(khmer.strip().rstrip(":.\u2026\u17d6\u17d4 ").strip(),
                            KHMER_NAME if name else KHMER_ONLY)
        if target and (ENGLISH_NAME if name else ENGLISH_WORD).match(english):
            self.pairs.write(f"{english}\t{target}\t{source}\n")
            self.words.update(KHMER_LETTERS.findall(target))
            self.pair_count += 1


def read_catalogs(root, out):
    for path in sorted(glob.glob(os.path.join(root, "usr/lib/libreoffice/program/resource/km/LC_MESSAGES/*.mo"))):
        with open(path, "rb") as f:
            catalog = gettext.GNUTranslations(f)._catalog
        name = "libreoffice/" + os.path.basename(path)
        for key, value in sorted(catalog.items(), key=lambda kv: str(kv[0])):
            if not value or not isinstance(value, str):
                continue
            msgid = key[0] if isinstance(key, tuple) else key
            msgid = msgid.split("\x04")[-1]
            if not msgid:
                continue  # the catalog header
            khmer = clean(value)
            out.text(khmer)
            out.pair(clean(msgid), khmer, name)


class HelpText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif tag in ("p", "div", "br", "li", "td", "h1", "h2", "h3", "h4", "h5", "h6", "title"):
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip:
            self.skip -= 1
        elif tag in ("p", "div", "li", "td", "h1", "h2", "h3", "h4", "h5", "h6", "title"):
            self.parts.append("\n")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def mo_translations(path):
    """The translated strings of a compiled catalog (each plural form on its own), read without
    gettext's plural parser, which rejects some catalogs' headers."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20:
        return []
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">" if data[:4] == b"\x95\x04\x12\xde" else None
    if order is None:
        return []
    count, originals, translations = struct.unpack(order + "III", data[8:20])
    texts = []
    for i in range(count):
        try:
            olen, ooff = struct.unpack(order + "II", data[originals + 8 * i:originals + 8 * i + 8])
            tlen, toff = struct.unpack(order + "II",
                                       data[translations + 8 * i:translations + 8 * i + 8])
        except struct.error:
            return texts
        if olen == 0:
            continue  # the catalog header
        value = data[toff:toff + tlen].decode("utf-8", errors="replace")
        texts.extend(v for v in value.split("\x00") if v)
    return texts


def read_other_catalogs(root, out_dir):
    """The translations of every km catalog under root, for word counts (no English pairs)."""
    paths = glob.glob(os.path.join(root, "**/km/LC_MESSAGES/*.mo"), recursive=True)
    lines = 0
    with open(os.path.join(out_dir, "catalog_corpus.txt"), "w", encoding="utf-8") as f:
        for path in sorted(paths):
            if "/usr/lib/libreoffice/" in path:
                continue  # read with the English pairs above
            for value in mo_translations(path):
                for line in clean(value).splitlines():
                    line = line.strip()
                    if KHMER.search(line):
                        f.write(line + "\n")
                        lines += 1
    print(f"extract_text: {len(paths)} other catalogs, {lines} text lines", file=sys.stderr)


def read_help(root, out):
    for path in sorted(glob.glob(os.path.join(root, "usr/share/libreoffice/help/km/**/*.html"), recursive=True)):
        parser = HelpText()
        with open(path, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        out.text("".join(parser.parts))


FTL_LINE = re.compile(r"^\s*(?:[-\w]+|\.[\w-]+)\s*=\s*(.*)$")


def read_firefox(root, out):
    for xpi in sorted(glob.glob(os.path.join(root, "usr/lib/firefox-esr/browser/extensions/*.xpi"))):
        with zipfile.ZipFile(xpi) as z:
            for name in sorted(z.namelist()):
                if not (name.endswith(".ftl") or name.endswith(".properties")):
                    continue
                text = z.read(name).decode("utf-8", errors="replace")
                for line in text.splitlines():
                    if line.lstrip().startswith("#"):
                        continue
                    m = FTL_LINE.match(line)
                    value = m.group(1) if m else line
                    if name.endswith(".properties"):
                        value = value.encode("utf-8").decode("unicode_escape", errors="ignore")
                        value = value.encode("latin-1", errors="ignore").decode("utf-8", errors="ignore")
                    out.text(clean(value))


def cldr_names(path, tags):
    names = {}
    tree = ET.parse(path)
    for tag in tags:
        for el in tree.iter(tag):
            if el.get("alt") or el.text is None or not el.text.strip():
                continue
            names.setdefault((tag, el.get("type")), el.text.strip())
    # A currency's name is its displayName without a plural count ("US Dollar").
    for el in tree.iter("currency"):
        for name in el.findall("displayName"):
            if name.text and not name.get("count") and not name.get("alt"):
                names.setdefault(("currency", el.get("type")), name.text.strip())
    return names


def cldr_calendar_names(path):
    """Wide month and day names of the Gregorian calendar, date field names and unit names."""
    names = {}
    tree = ET.parse(path)
    for cal in tree.iter("calendar"):
        if cal.get("type") != "gregorian":
            continue
        for kind, width_tag in (("month", "monthWidth"), ("day", "dayWidth")):
            for ctx in cal.iter(kind + "Context"):
                if ctx.get("type") != "format":
                    continue
                for width in ctx.iter(width_tag):
                    if width.get("type") != "wide":
                        continue
                    for el in width.iter(kind):
                        if el.text and not el.get("alt"):
                            names.setdefault((kind, el.get("type")), el.text.strip())
    for field in tree.iter("field"):
        name = field.find("displayName")
        if name is not None and name.text and "-" not in (field.get("type") or ""):
            names.setdefault(("field", field.get("type")), name.text.strip())
    for unit_length in tree.iter("unitLength"):
        if unit_length.get("type") != "long":
            continue
        for unit in unit_length.iter("unit"):
            name = unit.find("displayName")
            if name is not None and name.text:
                names.setdefault(("unit", unit.get("type")), name.text.strip())
    return names


def read_cldr(root, out):
    base = os.path.join(root, "usr/share/unicode/cldr/common")
    for rel in ("main/km.xml", "annotations/km.xml", "annotationsDerived/km.xml", "subdivisions/km.xml"):
        tree = ET.parse(os.path.join(base, rel))
        for el in tree.iter():
            if el.text and KHMER.search(el.text):
                for part in el.text.split("|"):
                    out.text(part)
    tags = ("territory", "language", "script", "currency", "subdivision")
    en = cldr_names(os.path.join(base, "main/en.xml"), tags)
    en.update(cldr_calendar_names(os.path.join(base, "main/en.xml")))
    km = cldr_names(os.path.join(base, "main/km.xml"), tags)
    km.update(cldr_calendar_names(os.path.join(base, "main/km.xml")))
    # Subdivision names (provinces, states) have files of their own.
    en.update(cldr_names(os.path.join(base, "subdivisions/en.xml"), ("subdivision",)))
    km.update(cldr_names(os.path.join(base, "subdivisions/km.xml"), ("subdivision",)))
    for key in sorted(en):
        if key in km:
            out.pair(en[key], km[key], "cldr/" + key[0], name=True)
    # Emoji names: the spoken (tts) name of each character in both languages.
    def tts(path):
        result = {}
        for el in ET.parse(path).iter("annotation"):
            if el.get("type") == "tts" and el.text:
                result[el.get("cp")] = el.text.strip()
        return result
    for folder in ("annotations", "annotationsDerived"):
        en_tts = tts(os.path.join(base, folder, "en.xml"))
        km_tts = tts(os.path.join(base, folder, "km.xml"))
        for cp in sorted(en_tts):
            if cp in km_tts:
                out.pair(en_tts[cp], km_tts[cp], "cldr/annotation", name=True)


def main():
    root, out_dir = sys.argv[1], sys.argv[2]
    out = Out(out_dir)
    read_catalogs(root, out)
    if len(sys.argv) > 3:
        read_other_catalogs(sys.argv[3], out_dir)
    read_help(root, out)
    read_firefox(root, out)
    read_cldr(root, out)
    with open(os.path.join(out_dir, "english_words.txt"), "w", encoding="utf-8") as f:
        for word in sorted(out.words):
            f.write(word + "\n")
    print(f"extract_text: {out.lines} text lines, {out.pair_count} english pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
