#!/usr/bin/env bash
# Rebuilds the generated sources of data/ from Debian packages: `make data-sources`.
# Run by hand (not by the build or CI); needs network access to the Debian archive and root for
# installing tesseract-ocr's tools when they are missing. The packages are downloaded into a
# temporary folder and unpacked there, never installed.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../../.." && pwd)"
data="$repo/data"
# LOTREVAN_DATA_WORK keeps the downloads and intermediate lists in a folder of one's own, so
# that a second run skips the search for and download of the other packages' catalogs.
if [ -n "${LOTREVAN_DATA_WORK:-}" ]; then
  work="$LOTREVAN_DATA_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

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

# Every other Debian package with a Khmer message catalog, found in the archive's contents index;
# only the catalogs and copyright files are unpacked, and only word counts are kept. Packages
# over 15 MB (sound, maps, artwork) are left out: their catalogs are small and their downloads
# are not.
echo "== Khmer catalogs of other packages"
command -v apt-file >/dev/null || $SUDO apt-get install -y -q apt-file
[ -s "$work/catalog_packages.txt" ] || {
  $SUDO apt-file update >/dev/null
  apt-file search -x '/km/LC_MESSAGES/[^/]*\.mo$' | cut -d: -f1 | LC_ALL=C sort -u \
    | grep -vxF -f <(printf '%s\n' "${packages[@]}") \
    | xargs -r apt-cache show --no-all-versions \
    | awk '/^Package:/ {p = $2} /^Size:/ && $2 <= 15000000 {print p}' | LC_ALL=C sort -u \
    > "$work/catalog_packages.txt"
}
mkdir -p "$work/catalog_debs" "$work/catalog_root"
ls "$work"/catalog_debs/*.deb >/dev/null 2>&1 \
  || (cd "$work/catalog_debs" && xargs -r apt-get download -q < "$work/catalog_packages.txt" >/dev/null)
for deb in "$work"/catalog_debs/*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/catalog_root" --wildcards \
    '*/km/LC_MESSAGES/*.mo' './usr/share/doc/*/copyright' 2>/dev/null || true
done

echo "== building the extractors (the project's lotrevan_source_tools target, with its warnings)"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLOTREVAN_SOURCE_TOOLS=ON \
  -DLOTREVAN_BENCH=OFF >/dev/null
cmake --build "$work/build" --target lotrevan_source_tools
for tool in icu_khmer_words segment_corpus canonical_words key_costs; do
  cp "$work/build/sources/$tool" "$work/$tool"
done
cp "$work/build/sources/romanize_main" "$work/romanize"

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
python3 "$repo/tools/data/sources/extract_text.py" "$work/root" "$work" "$work/catalog_root"
"$work/segment_corpus" "$work/corpus.txt" "$work"
mkdir -p "$work/catalogs"
"$work/segment_corpus" "$work/catalog_corpus.txt" "$work/catalogs"
"$work/canonical_words" < "$work/english_words.txt" > "$work/english_words.tsv"

echo "== writing data/"
python3 "$repo/tools/data/sources/build_lexicon.py" "$work" "$data"
# The licence notices of every source, shipped beside the data (see data/LICENSES/README.md).
mkdir -p "$data/LICENSES"
for p in "${packages[@]}"; do
  cp "$work/root/usr/share/doc/$p/copyright" "$data/LICENSES/$p.copyright"
done
cp /usr/share/doc/libicu72/copyright "$data/LICENSES/libicu72.copyright"
python3 "$repo/tools/data/sources/catalog_licences.py" "$work/catalog_debs" "$work/catalog_root" \
  > "$data/LICENSES/debian-km-catalogs.tsv"
cp /usr/share/common-licenses/MPL-2.0 "$data/LICENSES/MPL-2.0.txt"
cp /usr/share/common-licenses/Apache-2.0 "$data/LICENSES/Apache-2.0.txt"
echo "done; rebuild to regenerate the images"
