#!/usr/bin/env python3
"""The word-level rules of build_lexicon.py: which words are left out, how a word's frequency is
made, and the order its keys take in the record budget."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import build_lexicon as bl  # noqa: E402


class ExcludedTest(unittest.TestCase):
    def test_table(self):
        corpus = {"ឝាសនា": 3}
        cases = [
            ("ក", True, "a single consonant"),
            ("ក៍", True, "a lone consonant with a sign no letter writes"),
            ("ក្ក៍", False, "a cluster with that sign is a real spelling"),
            ("កា", False, "a consonant with a vowel"),
            ("ឝិល", True, "a rare Sanskrit letter the corpus never uses"),
            ("ឝាសនា", False, "the same letter in a word the corpus uses"),
            ("ព្រហ្ម៌", False, "a sign the romanizer cannot write, in a longer word"),
            ("សុទ្ធ៑", True, "viriam, which no key writes"),
            ("ខ្ញុំ", False, "an everyday word"),
        ]
        for word, expected, why in cases:
            with self.subTest(word=word, why=why):
                self.assertEqual(bl.excluded(word, corpus), expected)


class FrequencyTest(unittest.TestCase):
    def test_corpus_then_tesseract_then_length(self):
        corpus = {"ទៅ": 1000}
        tesseract = {"សាលារៀន", "ក្រសួងអប់រំយុវជន"}
        cases = [
            ("ទៅ", 40 + round(0.5 * 1000)),   # counted: 40 plus the scaled count
            ("សាលារៀន", 20),                  # tesseract's list, 7 characters
            ("ក្រសួងអប់រំយុវជន", 12),          # tesseract's list, long
            ("ការ", 3),                       # neither, short
            ("ការងារ", 2),
            ("ការិយាល័យកណ្ដាល", 1),
        ]
        for word, expected in cases:
            with self.subTest(word=word):
                self.assertEqual(bl.word_frequency(word, corpus, tesseract, 0.5), expected)


class KeyOrderTest(unittest.TestCase):
    def test_split_and_order(self):
        fields = ["knhom", "knhum", "", "knyom", "knhom"]
        keys = bl.split_keys(fields)
        self.assertEqual(keys, ["knhom", "knhum", bl.CHAT + "knyom", bl.CHAT + "knhom"])
        # Repeats keep their first place; chat keys start at CHAT_PLACE.
        self.assertEqual(bl.ordered_keys(keys),
                         [("knhom", 0), ("knhum", 1), ("knyom", bl.CHAT_PLACE)])
        self.assertEqual(bl.split_keys(["a", "b"]), ["a", "b"])

    def test_inherent_swap_only(self):
        cases = [
            ("kor", "kar", True),
            ("konn", "kan", True),      # doubling folded too
            ("kor", "ker", False),
            ("sabay", "sobay", True),
            ("sabay", "sabai", False),
        ]
        for first, other, expected in cases:
            with self.subTest(first=first, other=other):
                self.assertEqual(bl.inherent_swap_only(first, other), expected)

    def test_clusters(self):
        self.assertEqual(bl.clusters("ខ្ញុំ"), ["ខ"])
        self.assertEqual(bl.clusters("សួស្តី"), ["ស", "ស"])
        self.assertEqual(bl.clusters("ឥឡូវ"), ["ឥ", "ឡ", "វ"])


if __name__ == "__main__":
    unittest.main()
