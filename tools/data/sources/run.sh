#!/usr/bin/env bash
# Rebuilds the generated sources of data/ from Debian packages: `make data-sources`.
# Run by hand (not by the build or CI); needs network access to the Debian archive and root for
# installing tesseract-ocr's tools when they are missing. The packages are downloaded into a
# temporary folder and unpacked there, never installed.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../../.." && pwd)"
data="$repo/data"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

packages=(libreoffice-l10n-km libreoffice-help-km firefox-esr-l10n-km tesseract-ocr-khm
          unicode-cldr-core unicode-data)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need_tools=()
command -v combine_tessdata >/dev/null && command -v dawg2wordlist >/dev/null \
  || need_tools+=(tesseract-ocr)
pkg-config --exists icu-uc icu-i18n || need_tools+=(libicu-dev pkg-config)
if [ ${#need_tools[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need_tools[@]}"
fi

echo "== downloading ${packages[*]}"
# A machine whose package lists were never fetched needs them first.
(cd "$work" && apt-get download "${packages[@]}" >/dev/null) \
  || { $SUDO apt-get update -q && (cd "$work" && apt-get download "${packages[@]}" >/dev/null); }
mkdir -p "$work/root"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

echo "== building the extractors"
icu_flags=$(pkg-config --cflags --libs icu-uc icu-i18n)
g++ -std=c++17 -O2 "$repo/tools/data/sources/icu_khmer_words.cpp" $icu_flags -o "$work/icu_khmer_words"
g++ -std=c++17 -O2 "$repo/tools/data/sources/segment_corpus.cpp" $icu_flags -o "$work/segment_corpus"
g++ -std=c++23 -O2 -I"$repo" "$repo/tools/data/sources/romanize_main.cpp" \
  "$repo/tools/data/src/romanizer.cpp" "$repo/common/src/utf8.cpp" -o "$work/romanize"
g++ -std=c++23 -O2 -I"$repo" "$repo/tools/data/sources/canonical_words.cpp" \
  "$repo/tools/data/src/romanizer.cpp" "$repo/common/src/utf8.cpp" -o "$work/canonical_words"

echo "== checking the romanizer's consonant series against NamesList"
"$work/romanize" --series > "$work/series.tsv"
python3 - "$work/root/usr/share/unicode/NamesList.txt" "$work/series.tsv" <<'EOF'
import re, sys
names = {}
for line in open(sys.argv[1], encoding="utf-8"):
    m = re.match(r"^(17[89A][0-9A-F])\tKHMER LETTER (\S+)$", line)
    if m:
        names[m.group(1)] = m.group(2)
# First-series letters are named with a final A (KA), second-series with a final O (KO); the
# names of NNO (ណ) and SSO (ឞ) break the pattern: both letters read in the first series.
exceptions = {"178E": "1", "179E": "1"}
bad = []
for line in open(sys.argv[2]):
    code, series = line.split()
    expected = exceptions.get(code, "1" if names[code].endswith("A") else "2")
    if series != expected:
        bad.append(f"U+{code} {names[code]}: romanizer {series}, NamesList {expected}")
if bad:
    sys.exit("series mismatch:\n" + "\n".join(bad))
EOF

echo "== word lists"
"$work/icu_khmer_words" > "$work/icu.txt"
(cd "$work" && combine_tessdata -u root/usr/share/tesseract-ocr/5/tessdata/khm.traineddata khm. >/dev/null)
dawg2wordlist "$work/khm.lstm-unicharset" "$work/khm.lstm-word-dawg" "$work/tesseract.txt" >/dev/null
wc -l "$work/icu.txt" "$work/tesseract.txt"
LC_ALL=C sort -u "$work/icu.txt" "$work/tesseract.txt" | "$work/romanize" > "$work/romanized.tsv"

echo "== running text"
python3 "$repo/tools/data/sources/extract_text.py" "$work/root" "$work"
"$work/segment_corpus" "$work/corpus.txt" "$work"
"$work/canonical_words" < "$work/english_words.txt" > "$work/english_words.tsv"

echo "== writing data/"
python3 "$repo/tools/data/sources/build_lexicon.py" "$work" "$data"
# The licence notices of every source, shipped beside the data (see data/LICENSES/README.md).
mkdir -p "$data/LICENSES"
for p in "${packages[@]}"; do
  cp "$work/root/usr/share/doc/$p/copyright" "$data/LICENSES/$p.copyright"
done
cp /usr/share/doc/libicu72/copyright "$data/LICENSES/libicu72.copyright"
cp /usr/share/common-licenses/MPL-2.0 "$data/LICENSES/MPL-2.0.txt"
cp /usr/share/common-licenses/Apache-2.0 "$data/LICENSES/Apache-2.0.txt"
echo "done; rebuild to regenerate the images"
