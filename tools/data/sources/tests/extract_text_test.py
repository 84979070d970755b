#!/usr/bin/env python3
"""The rules of extract_text.py that decide what reaches the data: message cleaning, the
English/Khmer pairs kept, the compiled-catalog reader, and the CLDR name readers."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import extract_text  # noqa: E402


def mo_bytes(pairs, order="<", truncate_to=None):
    """A compiled catalog of (original, translation) byte strings, tables then strings."""
    count = len(pairs)
    originals = 28
    translations = originals + 8 * count
    offset = translations + 8 * count
    otable, ttable, blobs = b"", b"", b""
    for original, translation in pairs:
        otable += struct.pack(order + "II", len(original), offset + len(blobs))
        blobs += original + b"\x00"
        ttable += struct.pack(order + "II", len(translation), offset + len(blobs))
        blobs += translation + b"\x00"
    magic = 0x950412DE
    header = struct.pack(order + "IIIIIII", magic, 0, count, originals, translations, 0, 0)
    data = header + otable + ttable + blobs
    return data[:truncate_to] if truncate_to is not None else data


class CleanTest(unittest.TestCase):
    def test_accelerators_and_placeholders(self):
        cases = [
            ("~Open", "Open"),
            ("Save (_S)", "Save"),
            ("&File", "File"),
            ("ឯកសារ %s ត្រូវ", "ឯកសារ   ត្រូវ"),
            ("{name} ចាប់ផ្ដើម", "ចាប់ផ្ដើម"),
            ("<b>ដិត</b>", "ដិត"),
            ("  plain  ", "plain"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(extract_text.clean(text), expected)

    def test_khmer_only(self):
        cases = [
            ("ខ្ញុំ", None, "ខ្ញុំ"),
            ("ខ្ញុំ\u200b", None, "ខ្ញុំ"),
            ("ខ្ញុំ ទៅ", None, None),  # one word only without the name pattern
            ("ខ្ញុំ  ទៅ", extract_text.KHMER_NAME, "ខ្ញុំ ទៅ"),
            ("ខ្ញុំ1", None, None),
            ("", None, None),
        ]
        for text, pattern, expected in cases:
            with self.subTest(text=text):
                if pattern is None:
                    self.assertEqual(extract_text.khmer_only(text), expected)
                else:
                    self.assertEqual(extract_text.khmer_only(text, pattern), expected)


class PairTest(unittest.TestCase):
    def pairs_of(self, calls):
        with tempfile.TemporaryDirectory() as out_dir:
            out = extract_text.Out(out_dir)
            for args in calls:
                out.pair(*args[:3], **args[3])
            out.pairs.close()
            out.corpus.close()
            with open(os.path.join(out_dir, "english_pairs.tsv"), encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f]

    def test_which_pairs_are_kept(self):
        rows = self.pairs_of([
            ("Open...", "បើក...", "lo", {}),          # trailing marks dropped on both sides
            ("Name:", "ឈ្មោះ៖", "lo", {}),           # the Khmer colon too
            ("Open file", "បើកឯកសារ", "lo", {}),     # two English words: not a word pair
            ("open", "open", "lo", {}),              # translation not Khmer
            ("OK", "យល់ព្រម", "lo", {}),              # capitals are a word
            ("x", "អ", "lo", {}),                    # one letter is not
            ("South Africa", "អាហ្វ្រិកខាងត្បូង", "cldr", {"name": True}),
            ("flag: Cambodia", "ទង់", "cldr", {"name": True}),  # a compound, not a name
        ])
        self.assertEqual(rows, [
            ["Open", "បើក", "lo"],
            ["Name", "ឈ្មោះ", "lo"],
            ["OK", "យល់ព្រម", "lo"],
            ["South Africa", "អាហ្វ្រិកខាងត្បូង", "cldr"],
        ])


class MoTranslationsTest(unittest.TestCase):
    def read(self, data):
        with tempfile.NamedTemporaryFile(suffix=".mo", delete=False) as f:
            f.write(data)
            path = f.name
        try:
            return extract_text.mo_translations(path)
        finally:
            os.unlink(path)

    def test_both_byte_orders_header_skipped_plurals_split(self):
        pairs = [
            (b"", b"Content-Type: text/plain; charset=UTF-8\n"),
            (b"file", "ឯកសារ".encode()),
            (b"one\x00many", "មួយ\x00ច្រើន".encode()),
        ]
        for order in ("<", ">"):
            with self.subTest(order=order):
                self.assertEqual(self.read(mo_bytes(pairs, order)), ["ឯកសារ", "មួយ", "ច្រើន"])

    def test_damaged_catalogs(self):
        pairs = [(b"a", "ក".encode()), (b"b", "ខ".encode())]
        good = mo_bytes(pairs)
        cases = [
            (b"", []),
            (b"\x00" * 40, []),                      # no magic
            (good[:19], []),                         # shorter than the header
            (mo_bytes(pairs, truncate_to=36), []),   # tables cut short: stops cleanly
        ]
        for data, expected in cases:
            with self.subTest(size=len(data)):
                self.assertEqual(self.read(data), expected)


class CldrNamesTest(unittest.TestCase):
    def test_names_skip_alternates_and_plural_counts(self):
        xml = """<ldml><localeDisplayNames><territories>
          <territory type="KH">Cambodia</territory>
          <territory type="KH" alt="short">Camb.</territory>
          <territory type="ZA" alt="variant">RSA</territory>
          <territory type="ZA">South Africa</territory>
        </territories></localeDisplayNames>
        <numbers><currencies><currency type="KHR">
          <displayName count="other">Cambodian riels</displayName>
          <displayName>Cambodian Riel</displayName>
        </currency></currencies></numbers></ldml>"""
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False, encoding="utf-8") as f:
            f.write(xml)
            path = f.name
        try:
            names = extract_text.cldr_names(path, ("territory",))
        finally:
            os.unlink(path)
        self.assertEqual(names, {
            ("territory", "KH"): "Cambodia",
            ("territory", "ZA"): "South Africa",
            ("currency", "KHR"): "Cambodian Riel",
        })


if __name__ == "__main__":
    unittest.main()
