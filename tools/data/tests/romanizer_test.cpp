// The romanizer over a table of words that covers every consonant series, the dependent vowels
// in both series, nikahit, reahmuk, finals, the series signs, subscripts (initial, split and
// final clusters), robat, toandakhiat, samyok sannya and the independent vowels.
#include "tools/data/src/romanizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lotrevan {
namespace {

struct Case {
  const char* word;
  std::vector<std::string> keys;
};

TEST(Romanizer, KeysOfWordsAcrossTheScript) {
  const Case cases[] = {
      // first-series consonants with the inherent vowel
      {"\u1780", {"ko", "ka", "kor"}},        // ក
      {"\u1781", {"kho", "kha"}},             // ខ
      {"\u1785", {"cho", "cha"}},             // ច
      {"\u1786", {"chho", "chha", "chhor"}},  // ឆ
      {"\u178A", {"dor", "da", "do"}},        // ដ
      {"\u178B", {"tho", "tha"}},             // ឋ
      {"\u178E", {"no", "na"}},               // ណ
      {"\u178F", {"to", "ta"}},               // ត
      {"\u1790", {"thor", "tha", "tho"}},     // ថ
      {"\u1794", {"bo", "ba"}},               // ប
      {"\u1795", {"pho", "pha"}},             // ផ
      {"\u179F", {"so", "sa"}},               // ស
      {"\u17A0", {"ho", "ha", "hor"}},        // ហ
      {"\u17A1", {"lo", "la"}},               // ឡ
      {"\u17A2", {"ao", "aa", "a"}},          // អ
      // second-series consonants
      {"\u1782", {"ko"}},        // គ
      {"\u1783", {"kho"}},       // ឃ
      {"\u1784", {"ngo"}},       // ង
      {"\u1787", {"cho"}},       // ជ
      {"\u1788", {"chho"}},      // ឈ
      {"\u1789", {"nho"}},       // ញ
      {"\u178C", {"do"}},        // ឌ
      {"\u178D", {"tho"}},       // ឍ
      {"\u1791", {"to"}},        // ទ
      {"\u1792", {"tho"}},       // ធ
      {"\u1793", {"no"}},        // ន
      {"\u1796", {"po"}},        // ព
      {"\u1797", {"pho"}},       // ភ
      {"\u1798", {"mo"}},        // ម
      {"\u1799", {"yo", "ya"}},  // យ
      {"\u179A", {"ro"}},        // រ
      {"\u179B", {"lo"}},        // ល
      {"\u179C", {"vo"}},        // វ
      // dependent vowels, first and second series
      {"\u1780\u17B6", {"ka"}},                    // កា
      {"\u1782\u17B6", {"kea"}},                   // គា
      {"\u1780\u17B7", {"ke"}},                    // កិ
      {"\u1782\u17B7", {"ki"}},                    // គិ
      {"\u1780\u17B8", {"kei", "key"}},            // កី
      {"\u1782\u17B8", {"ki"}},                    // គី
      {"\u1780\u17B9", {"koe", "keu"}},            // កឹ
      {"\u1782\u17B9", {"keu", "kue", "ker"}},     // គឹ
      {"\u1780\u17BA", {"keu", "koeu"}},           // កឺ
      {"\u1782\u17BA", {"keu", "koeu", "ker"}},    // គឺ
      {"\u1780\u17BB", {"ko"}},                    // កុ
      {"\u1782\u17BB", {"ku"}},                    // គុ
      {"\u1780\u17BC", {"kou", "ku"}},             // កូ
      {"\u1782\u17BC", {"ku"}},                    // គូ
      {"\u1780\u17BD", {"kuo", "kour"}},           // កួ
      {"\u1780\u17BE", {"kaeu", "ker"}},           // កើ
      {"\u1782\u17BE", {"kau", "ker"}},            // គើ
      {"\u1780\u17BF", {"koeu", "keua", "kueu"}},  // កឿ
      {"\u1780\u17C0", {"kie", "kea", "kiea"}},    // កៀ
      {"\u1780\u17C1", {"ke", "kei"}},             // កេ
      {"\u1782\u17C1", {"ke", "kei"}},             // គេ
      {"\u1780\u17C2", {"kae", "ke"}},             // កែ
      {"\u1780\u17C3", {"kai"}},                   // កៃ
      {"\u1782\u17C3", {"key", "kei"}},            // គៃ
      {"\u1780\u17C4", {"kao"}},                   // កោ
      {"\u1782\u17C4", {"kou", "ko"}},             // គោ
      {"\u1780\u17C5", {"kau", "kao"}},            // កៅ
      {"\u1782\u17C5", {"kov", "kou", "kau"}},     // គៅ
      // nikahit, reahmuk, yuukaleapintu
      {"\u1780\u17C6", {"kam", "kom"}},          // កំ
      {"\u1782\u17C6", {"kum", "kom"}},          // គំ
      {"\u1780\u17BB\u17C6", {"kom", "kum"}},    // កុំ
      {"\u1782\u17BB\u17C6", {"kum", "koum"}},   // គុំ
      {"\u1780\u17B6\u17C6", {"kam"}},           // កាំ
      {"\u1782\u17B6\u17C6", {"koam", "kam"}},   // គាំ
      {"\u1780\u17C7", {"kah", "kas"}},          // កះ
      {"\u1782\u17C7", {"keah", "keas"}},        // គះ
      {"\u1780\u17B6\u17C7", {"kah", "kas"}},    // កាះ
      {"\u1782\u17B6\u17C7", {"keah", "keas"}},  // គាះ
      {"\u1780\u17BB\u17C7", {"koh", "kos"}},    // កុះ
      {"\u1782\u17C4\u17C7", {"kuoh", "kos"}},   // គោះ
      {"\u1780\u17C8", {"kak"}},                 // កៈ
      {"\u1782\u17C8", {"keak"}},                // គៈ
      // finals and the bantoc
      {"\u1780\u1780", {"kok", "kak"}},               // កក
      {"\u1782\u1784", {"kong"}},                     // គង
      {"\u1780\u17B6\u1794", {"kab"}},                // កាប
      {"\u1798\u17B6\u1793", {"mean"}},               // មាន
      {"\u1794\u17B6\u1789\u17CB", {"banh"}},         // បាញ់
      {"\u1780\u17B6\u178F\u17CB", {"kat"}},          // កាត់
      {"\u1782\u17B6\u178F\u17CB", {"keat", "kat"}},  // គាត់
      {"\u178A\u179B\u17CB", {"dol", "dal"}},         // ដល់
      // series signs
      {"\u1794\u17C9\u17B6", {"ba", "pa"}},          // ប៉ា
      {"\u1798\u17C9\u17C2", {"mae", "me"}},         // ម៉ែ
      {"\u179F\u17CA\u17B8", {"si"}},                // ស៊ី
      {"\u1794\u17CA\u17BB\u178F", {"but", "bot"}},  // ប៊ុត
      // subscripts: initial clusters, split clusters, final clusters
      {"\u1781\u17D2\u1789\u17BB\u17C6", {"khnhom", "khnhum"}},  // ខ្ញុំ
      {"\u1786\u17D2\u1793\u17B6\u17C6", {"chhnam"}},            // ឆ្នាំ
      {"\u179F\u17D2\u179A\u17B8", {"srei", "srey"}},            // ស្រី
      {"\u1796\u17D2\u179A\u17C7", {"preah", "preas"}},          // ព្រះ
      {"\u17A2\u17D2\u1793\u1780", {"neak", "anak", "anok"}},    // អ្នក
      {"\u1790\u17D2\u1784\u17C3", {"thngai"}},                  // ថ្ងៃ
      {"\u179B\u17D2\u17A2", {"lo", "la"}},                      // ល្អ
      {"\u1780\u1798\u17D2\u1796\u17BB\u1787\u17B6",
       {"kompuchea", "kampuchea", "komopuchea"}},                  // កម្ពុជា
      {"\u179F\u1784\u17D2\u1782\u1798", {"songkom", "sangkom"}},  // សង្គម
      {"\u179F\u17B6\u179F\u17D2\u178F\u17D2\u179A\u17B6",
       {"sastra", "sasatra", "sasotra"}},  // សាស្ត្រា
      {"\u17A2\u17B6\u1780\u17D2\u179A\u1780\u17CB", {"aakrok", "aakrak", "akrok"}},  // អាក្រក់
      {"\u1798\u17B7\u178F\u17D2\u178F", {"mit", "mittar", "mitt"}},  // មិត្ត
      {"\u1785\u1793\u17D2\u1791", {"chontor", "chantor", "chon"}},   // ចន្ទ
      {"\u17A0\u17D2\u1782\u17C1\u1798", {"gem", "geim"}},            // ហ្គេម
      {"\u17A0\u17D2\u179C", {"fo", "fa", "for"}},                    // ហ្វ
      {"\u17A0\u17D2\u1798\u1784", {"hmong", "mang", "hmang"}},       // ហ្មង
      {"\u179F\u17D2\u178F\u17D2\u179A\u17B8", {"strei", "strey"}},   // ស្ត្រី
      // robat, toandakhiat, samyok sannya
      {"\u1792\u1798\u17CC", {"thomr"}},                         // ធម៌
      {"\u1780\u17B6\u179A\u178E\u17CD", {"karoon", "karon"}},   // ការណ៍
      {"\u1796\u17D0\u1793\u17D2\u1792", {"poanthor", "pean"}},  // ព័ន្ធ
      {"\u17A2\u17B6\u179F\u17D2\u179A\u17D0\u1799", {"aasrey", "aasrai", "asrey"}},  // អាស្រ័យ
      // independent vowels
      {"\u17A5\u17A1\u17BC\u179C", {"ilov", "ilouv"}},                        // ឥឡូវ
      {"\u17A7\u178F\u17D2\u178F\u1798", {"uttom", "utatam", "utotom"}},      // ឧត្តម
      {"\u17AF\u1784", {"aeng", "eng"}},                                      // ឯង
      {"\u17AA\u1796\u17BB\u1780", {"aupuk", "aupok"}},                       // ឪពុក
      {"\u17AB\u179F\u17D2\u179F\u17B8", {"ruessei", "rusasei", "rusosey"}},  // ឫស្សី
      {"\u17AE", {"lue", "leu"}},                                             // ឮ
      {"\u17B1\u1780\u17B6\u179F", {"aokas", "okas"}},                        // ឱកាស
      {"\u17B2\u17D2\u1799", {"oy"}},                                         // ឲ្យ
      // words
      {"\u179F\u17BD\u179F\u17D2\u178F\u17B8", {"suostei", "sousadei", "suosodey"}},  // សួស្តី
      {"\u1780\u17C4\u17C7", {"kos", "kaoh"}},                                        // កោះ
      {"\u17A2\u179A\u1782\u17BB\u178E", {"aorokun", "aarkun", "orkon"}},      // អរគុណ
      {"\u1794\u1784", {"bong", "bang"}},                                      // បង
      {"\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB", {"srolanh", "sralanh"}},  // ស្រឡាញ់
      {"\u1794\u17D2\u179A\u179F\u17B7\u1793\u1794\u17BE",
       {"brosenbaeu", "brasenber", "prasenobaeu"}},  // ប្រសិនបើ
      {"\u1780\u179F\u17B7\u1780\u179A", {"kosekor", "kasekar", "korsekor"}},  // កសិករ
      {"\u1793\u17C5", {"nov", "nou", "nau"}},                                 // នៅ
      {"\u1791\u17C5", {"tov", "tou", "tau"}},                                 // ទៅ
      {"\u17A2\u17B6\u17C6\u1784", {"aang", "ang"}},                           // អាំង
  };
  for (const Case& c : cases) {
    EXPECT_EQ(romanize_khmer(c.word), c.keys) << c.word;
  }
}

TEST(Romanizer, KeysAreDistinctLowerCaseAsciiAndAtMostThree) {
  // Words with many ambiguous places still give at most three keys.
  for (const char* word : {"\u1794\u17D2\u179A\u178F\u17B7\u1794\u178F\u17D2\u178F\u17B7",
                           "\u17A2\u1784\u17D2\u1782\u179A\u1780\u17D2\u179F",
                           "\u179F\u17B6\u1780\u179B\u179C\u17B7\u1791\u17D2\u1799\u17B6"
                           "\u179B\u17D0\u1799"}) {
    const auto keys = romanize_khmer(word);
    ASSERT_FALSE(keys.empty()) << word;
    EXPECT_LE(keys.size(), 3u) << word;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (char ch : keys[i]) EXPECT_TRUE(ch >= 'a' && ch <= 'z') << keys[i];
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]);
    }
  }
}

TEST(Romanizer, CanonicalOrderAndMalformedWords) {
  struct Canon {
    const char* input;
    std::optional<std::string> output;
  };
  const Canon cases[] = {
      // Already canonical.
      {"\u1781\u17D2\u1789\u17BB\u17C6", "\u1781\u17D2\u1789\u17BB\u17C6"},
      // The series sign goes before the vowel; zero-width characters are dropped.
      {"\u1794\u17BB\u17CA\u178F", "\u1794\u17CA\u17BB\u178F"},
      {"\u1780\u200B\u1780\u200C", "\u1780\u1780"},
      // A vowel before the subscript sign, a subscript sign before a vowel, at the end, or
      // after a sign.
      {"\u1780\u17B6\u17D2\u179A", std::nullopt},
      {"\u1780\u17D2\u17B6", std::nullopt},
      {"\u1780\u17D2", std::nullopt},
      {"\u1780\u17CB\u17D2\u179A", std::nullopt},
      // A sign or a vowel typed twice.
      {"\u1780\u17CB\u17CB", std::nullopt},
      {"\u1780\u17B6\u17B6", std::nullopt},
      {"\u1780\u17C6\u17C7", std::nullopt},
      // A mark with no base, digits, punctuation and Latin letters.
      {"\u17B6", std::nullopt},
      {"\u17E1\u17E2", std::nullopt},
      {"\u1780\u17D4", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Canon& c : cases) {
    EXPECT_EQ(canonical_khmer_word(c.input), c.output) << c.input;
    if (!c.output) {
      EXPECT_TRUE(romanize_khmer(c.input).empty()) << c.input;
    }
  }
}

TEST(Romanizer, SeriesFollowTheLetterNames) {
  // Names ending in A are first series, in O second (ណ and ឞ read in the first all the same).
  EXPECT_EQ(consonant_series(0x1780), 1);  // KA
  EXPECT_EQ(consonant_series(0x1782), 2);  // KO
  EXPECT_EQ(consonant_series(0x178E), 1);  // NNO
  EXPECT_EQ(consonant_series(0x1798), 2);  // MO
  EXPECT_EQ(consonant_series(0x17A2), 1);  // QA
  EXPECT_EQ(consonant_series(0x17A3), 0);
}

}  // namespace
}  // namespace lotrevan
