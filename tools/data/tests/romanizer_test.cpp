// The romanizer over a table of words that covers every consonant series, the dependent vowels
// in both series, nikahit, reahmuk, finals, the series signs, subscripts (initial, split and
// final clusters), robat, toandakhiat, samyok sannya and the independent vowels.
#include "tools/data/romanizer/romanizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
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
      {"\u1780", {"ko", "ka", "kor"}},               // ក
      {"\u1781", {"kho", "kha", "kh"}},              // ខ
      {"\u1785", {"cho", "cha"}},                    // ច
      {"\u1786", {"chho", "chha", "chhor", "chh"}},  // ឆ
      {"\u178A", {"dor", "da", "do", "d"}},          // ដ
      {"\u178B", {"tho", "tha", "th"}},              // ឋ
      {"\u178E", {"no", "na", "n"}},                 // ណ
      {"\u178F", {"to", "ta", "tor"}},               // ត
      {"\u1790", {"thor", "tha", "tho", "th"}},      // ថ
      {"\u1794", {"bo", "ba"}},                      // ប
      {"\u1795", {"pho", "pha", "ph"}},              // ផ
      {"\u179F", {"so", "sa", "sor"}},               // ស
      {"\u17A0", {"ho", "ha", "hor"}},               // ហ
      {"\u17A1", {"lo", "la", "l"}},                 // ឡ
      {"\u17A2", {"ao", "aa", "aor", "or"}},         // អ
      // second-series consonants
      {"\u1782", {"ko", "kor"}},                  // គ
      {"\u1783", {"kho", "kha", "kh"}},           // ឃ
      {"\u1784", {"ngo", "ngor", "ng"}},          // ង
      {"\u1787", {"cho", "cha", "ch"}},           // ជ
      {"\u1788", {"chho", "chha", "chh"}},        // ឈ
      {"\u1789", {"nho", "nha", "nh"}},           // ញ
      {"\u178C", {"do", "da", "d"}},              // ឌ
      {"\u178D", {"tho", "tha", "th"}},           // ឍ
      {"\u1791", {"to", "tor"}},                  // ទ
      {"\u1792", {"tho", "tha", "th"}},           // ធ
      {"\u1793", {"no", "na", "n"}},              // ន
      {"\u1796", {"po", "por"}},                  // ព
      {"\u1797", {"pho", "phor", "phea", "ph"}},  // ភ
      {"\u1798", {"mo"}},                         // ម
      {"\u1799", {"yo", "ya"}},                   // យ
      {"\u179A", {"ro", "r"}},                    // រ
      {"\u179B", {"lo", "lor", "l"}},             // ល
      {"\u179C", {"vo", "va", "v"}},              // វ
      // dependent vowels, first and second series
      {"\u1780\u17B6", {"ka"}},                            // កា
      {"\u1782\u17B6", {"kea", "ka"}},                     // គា
      {"\u1780\u17B7", {"ke"}},                            // កិ
      {"\u1782\u17B7", {"ki"}},                            // គិ
      {"\u1780\u17B8", {"kei", "key"}},                    // កី
      {"\u1782\u17B8", {"ki", "ky", "kei"}},               // គី
      {"\u1780\u17B9", {"koe", "keu", "kue"}},             // កឹ
      {"\u1782\u17B9", {"keu", "kue", "ker", "koe"}},      // គឹ
      {"\u1780\u17BA", {"keu", "koeu", "kueu"}},           // កឺ
      {"\u1782\u17BA", {"keu", "koeu", "ker", "kueu"}},    // គឺ
      {"\u1780\u17BB", {"ko"}},                            // កុ
      {"\u1782\u17BB", {"ku", "ko"}},                      // គុ
      {"\u1780\u17BC", {"kou", "ku", "ko"}},               // កូ
      {"\u1782\u17BC", {"ku", "kou"}},                     // គូ
      {"\u1780\u17BD", {"kuo", "kour"}},                   // កួ
      {"\u1780\u17BE", {"kaeu", "ker", "keu", "kau"}},     // កើ
      {"\u1782\u17BE", {"kau", "ker"}},                    // គើ
      {"\u1780\u17BF", {"koeu", "keua", "kueu", "koea"}},  // កឿ
      {"\u1780\u17C0", {"kie", "kea", "kiea"}},            // កៀ
      {"\u1780\u17C1", {"ke", "kei", "kae"}},              // កេ
      {"\u1782\u17C1", {"ke", "kei", "kae"}},              // គេ
      {"\u1780\u17C2", {"kae", "ke", "keae"}},             // កែ
      {"\u1780\u17C3", {"kai", "kay", "kei"}},             // កៃ
      {"\u1782\u17C3", {"key", "kei", "kai"}},             // គៃ
      {"\u1780\u17C4", {"kao"}},                           // កោ
      {"\u1782\u17C4", {"kou", "ko", "kao"}},              // គោ
      {"\u1780\u17C5", {"kau", "kav"}},                    // កៅ
      {"\u1782\u17C5", {"kov", "kou", "kau"}},             // គៅ
      // nikahit, reahmuk, yuukaleapintu
      {"\u1780\u17C6", {"kam", "kom"}},                 // កំ
      {"\u1782\u17C6", {"kum", "kom"}},                 // គំ
      {"\u1780\u17BB\u17C6", {"koam", "kum", "kom"}},   // កុំ
      {"\u1782\u17BB\u17C6", {"kum", "kom"}},           // គុំ
      {"\u1780\u17B6\u17C6", {"kam"}},                  // កាំ
      {"\u1782\u17B6\u17C6", {"koam", "kam", "keam"}},  // គាំ
      {"\u1780\u17C7", {"kah", "kas"}},                 // កះ
      {"\u1782\u17C7", {"keah", "keas", "kah"}},        // គះ
      {"\u1780\u17B6\u17C7", {"kah", "kas"}},           // កាះ
      {"\u1782\u17B6\u17C7", {"keah", "keas"}},         // គាះ
      {"\u1780\u17BB\u17C7", {"koh"}},                  // កុះ
      {"\u1782\u17C4\u17C7", {"kuoh", "kos", "koh"}},   // គោះ
      {"\u1780\u17C8", {"kak"}},                        // កៈ
      {"\u1782\u17C8", {"keak"}},                       // គៈ
      // finals and the bantoc
      {"\u1780\u1780", {"kok", "kak", "kork"}},                       // កក
      {"\u1782\u1784", {"kong", "kang"}},                             // គង
      {"\u1780\u17B6\u1794", {"kab", "keab", "karb"}},                // កាប
      {"\u1798\u17B6\u1793", {"mean", "man"}},                        // មាន
      {"\u1794\u17B6\u1789\u17CB", {"banh", "beanh"}},                // បាញ់
      {"\u1780\u17B6\u178F\u17CB", {"kat", "keat"}},                  // កាត់
      {"\u1782\u17B6\u178F\u17CB", {"keat", "kort", "kat", "koat"}},  // គាត់
      {"\u178A\u179B\u17CB", {"dol", "dal", "dorl"}},                 // ដល់
      // series signs
      {"\u1794\u17C9\u17B6", {"ba", "pa"}},           // ប៉ា
      {"\u1798\u17C9\u17C2", {"mae", "me", "meae"}},  // ម៉ែ
      {"\u179F\u17CA\u17B8", {"si", "sy", "sei"}},    // ស៊ី
      {"\u1794\u17CA\u17BB\u178F", {"but", "bot"}},   // ប៊ុត
      // subscripts: initial clusters, split clusters, final clusters
      {"\u1781\u17D2\u1789\u17BB\u17C6", {"khnhoam", "khnhum", "khnhom"}},  // ខ្ញុំ
      {"\u1786\u17D2\u1793\u17B6\u17C6", {"chhnam"}},                       // ឆ្នាំ
      {"\u179F\u17D2\u179A\u17B8", {"srei", "srey"}},                       // ស្រី
      {"\u1796\u17D2\u179A\u17C7", {"preah", "preas", "prah"}},             // ព្រះ
      {"\u17A2\u17D2\u1793\u1780", {"neak", "anak", "anok"}},               // អ្នក
      {"\u1790\u17D2\u1784\u17C3", {"thngai", "thngay", "thngei"}},         // ថ្ងៃ
      {"\u179B\u17D2\u17A2", {"lo", "la", "l"}},                            // ល្អ
      {"\u1780\u1798\u17D2\u1796\u17BB\u1787\u17B6",
       {"kompuchea", "kampuchea", "komopuchea", "kampocha", "kamopochea"}},  // កម្ពុជា
      {"\u179F\u1784\u17D2\u1782\u1798", {"songkom", "sangkom", "songkum", "sorngokam"}},  // សង្គម
      {"\u179F\u17B6\u179F\u17D2\u178F\u17D2\u179A\u17B6",
       {"sastra", "sasatra", "sasotra", "seastra", "sarsotra"}},  // សាស្ត្រា
      {"\u17A2\u17B6\u1780\u17D2\u179A\u1780\u17CB",
       {"aakrok", "aakrak", "aakrork", "akrok"}},  // អាក្រក់
      {"\u179F\u1798\u17BB\u1791\u17D2\u179A",
       {"somutror", "samutrar", "samot", "sormutr", "samutror", "samutr"}},  // សមុទ្រ
      {"\u1794\u17BB\u178F\u17D2\u179A", {"botrar", "botror", "but", "botr"}},  // បុត្រ
      {"\u1798\u17B7\u178F\u17D2\u178F", {"mittor", "mitt", "mittar", "mit", "mettar"}},  // មិត្ត
      {"\u1785\u1793\u17D2\u1791", {"chontor", "chantor", "chan", "chon", "chantar"}},  // ចន្ទ
      {"\u17A0\u17D2\u1782\u17C1\u1798", {"gem", "geim", "gaem"}},         // ហ្គេម
      {"\u17A0\u17D2\u179C", {"fo", "fa", "for"}},                         // ហ្វ
      {"\u17A0\u17D2\u1798\u1784", {"hmong", "mang", "hmang", "hmorng"}},  // ហ្មង
      {"\u179F\u17D2\u178F\u17D2\u179A\u17B8", {"strei", "strey"}},        // ស្ត្រី
      // robat, toandakhiat, samyok sannya
      {"\u1792\u1798\u17CC", {"thomr", "thorr", "thor"}},                    // ធម៌
      {"\u1780\u17B6\u179A\u178E\u17CD", {"karon", "kar", "kaon", "kear"}},  // ការណ៍
      {"\u1796\u17D0\u1793\u17D2\u1792", {"poanthor", "porn", "poan", "peanthar"}},  // ព័ន្ធ
      {"\u17A2\u17B6\u179F\u17D2\u179A\u17D0\u1799", {"aasrey", "aasrai", "asrey"}},  // អាស្រ័យ
      // independent vowels
      {"\u17A5\u17A1\u17BC\u179C", {"ilouv", "ilov", "iluv", "elov"}},             // ឥឡូវ
      {"\u17A7\u178F\u17D2\u178F\u1798", {"uttom", "utatam", "utotam", "uttam"}},  // ឧត្តម
      {"\u17AF\u1784", {"aeng", "eng"}},                                           // ឯង
      {"\u17AA\u1796\u17BB\u1780", {"aupuk", "aupok"}},                            // ឪពុក
      {"\u17AB\u179F\u17D2\u179F\u17B8",
       {"rysosei", "rysasei", "ryssey", "ryssei", "russey"}},               // ឫស្សី
      {"\u17AE", {"lue", "leu"}},                                           // ឮ
      {"\u17B1\u1780\u17B6\u179F", {"aokas", "okas", "aokeas", "aokars"}},  // ឱកាស
      {"\u17B2\u17D2\u1799", {"oy"}},                                       // ឲ្យ
      // words
      {"\u179F\u17BD\u179F\u17D2\u178F\u17B8",
       {"suostei", "suosadei", "sousodey", "sousdei", "suosdey", "sousodei"}},  // សួស្តី
      {"\u1780\u17C4\u17C7", {"kos", "kaoh", "koh"}},                           // កោះ
      {"\u17A2\u179A\u1782\u17BB\u178E",
       {"aorokun", "aarokun", "aarkon", "aorkun", "aarkun", "orokun"}},  // អរគុណ
      {"\u1794\u1784", {"bong", "bang", "borng"}},                       // បង
      {"\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB", {"srolanh", "sralanh", "srorleanh"}},  // ស្រឡាញ់
      {"\u1794\u17D2\u179A\u179F\u17B7\u1793\u1794\u17BE",
       {"brosenbaeu", "brasenber", "brasenbaeu", "brosenober", "brasenbeu",
        "prosinobau"}},  // ប្រសិនបើ
      {"\u1780\u179F\u17B7\u1780\u179A", {"kosekor", "kasekar", "korsekorr", "korseko"}},  // កសិករ
      {"\u1793\u17C5", {"nov", "nou", "nau"}},                                             // នៅ
      {"\u1791\u17C5", {"tov", "tou", "tau"}},                                             // ទៅ
      {"\u17A2\u17B6\u17C6\u1784", {"aang", "ang"}},  // អាំង
  };
  for (const Case& c : cases) {
    EXPECT_EQ(romanize_khmer(c.word), c.keys) << c.word;
  }
}

TEST(Romanizer, KeysAreDistinctLowerCaseAsciiAndAtMostSix) {
  // Words with many ambiguous places still give at most six keys.
  for (const char* word : {"\u1794\u17D2\u179A\u178F\u17B7\u1794\u178F\u17D2\u178F\u17B7",
                           "\u17A2\u1784\u17D2\u1782\u179A\u1780\u17D2\u179F",
                           "\u179F\u17B6\u1780\u179B\u179C\u17B7\u1791\u17D2\u1799\u17B6"
                           "\u179B\u17D0\u1799"}) {
    const auto keys = romanize_khmer(word);
    ASSERT_FALSE(keys.empty()) << word;
    EXPECT_LE(keys.size(), 6u) << word;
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

TEST(Romanizer, ChatReadingsGiveFurtherKeys) {
  struct Chat {
    const char* word;
    std::vector<std::pair<std::string, std::string>> keys;  // kind, key
  };
  const Chat cases[] = {
      // A final s written "h" (ណាស់), the reahmuk's h dropped (នេះ).
      {"\u178E\u17B6\u179F\u17CB", {{"final-s-as-h", "nah"}}},
      {"\u1793\u17C1\u17C7", {{"dropped-final", "ne"}}},
      // ួ as "ua" (សួស្តី), and a word-final r dropped (គ្រួសារ) but not one inside the word.
      {"\u179F\u17BD\u179F\u17D2\u178F\u17B8", {{"vowel-ua", "suastei"}}},
      {"\u1782\u17D2\u179A\u17BD\u179F\u17B6\u179A",
       {{"vowel-ua", "kruasar"}, {"dropped-final", "kruosa"}}},
      // ុ as "u" and a final s as "h" (បងប្រុស); ិ as "e" (ពិសេស); the inherent vowel the
      // other way (ធម៌).
      {"\u1794\u1784\u1794\u17D2\u179A\u17BB\u179F",
       {{"vowel-u", "bongbrus"}, {"final-s-as-h", "bongbroh"}}},
      {"\u1796\u17B7\u179F\u17C1\u179F", {{"vowel-i", "peses"}, {"final-s-as-h", "piseh"}}},
      {"\u1792\u1798\u17CC", {{"inherent", "thamr"}}},
      // Readings the keys of romanize_khmer already hold give nothing further (មិន as "men").
      {"\u1798\u17B7\u1793", {}},
      // Not well-formed.
      {"\u17B6", {}},
  };
  for (const Chat& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const ChatKey& key : romanize_khmer_chat(c.word)) {
      got.emplace_back(key.kind, key.key);
      const auto keys = romanize_khmer(c.word);
      EXPECT_EQ(std::find(keys.begin(), keys.end(), key.key), keys.end()) << key.key;
    }
    EXPECT_EQ(got, c.keys) << c.word;
  }
}

TEST(Romanizer, LookAlikeSpellingsShareOneKey) {
  struct Fold {
    const char* a;
    const char* b;
    bool same;
  };
  const Fold cases[] = {
      // Subscript ដ and ត are drawn alike: ស្ដាប់ and ស្តាប់.
      {"\u179F\u17D2\u178A\u17B6\u1794\u17CB", "\u179F\u17D2\u178F\u17B6\u1794\u17CB", true},
      // ឲ្យ and ឱ្យ.
      {"\u17B2\u17D2\u1799", "\u17B1\u17D2\u1799", true},
      // Zero-width characters and the invisible inherent-vowel signs.
      {"\u1781\u17D2\u1789\u200B\u17BB\u17C6", "\u1781\u17D2\u1789\u17BB\u17C6", true},
      {"\u1780\u17B4\u1780", "\u1780\u1780", true},
      // A subscript រ before or after another subscript: ស្រ្តី and ស្ត្រី.
      {"\u179F\u17D2\u179A\u17D2\u178F\u17B8", "\u179F\u17D2\u178F\u17D2\u179A\u17B8", true},
      // The series sign typed after the vowel.
      {"\u1794\u17BB\u17CA\u178F", "\u1794\u17CA\u17BB\u178F", true},
      // The deprecated independent vowels.
      {"\u17A3\u1780", "\u17A2\u1780", true},
      {"\u17A4", "\u17A2\u17B6", true},
      // Letters that look different stay apart: ដ and ត as bases, ដ below and ត as a base,
      // two subscripts other than រ in either order.
      {"\u178A\u17B6", "\u178F\u17B6", false},
      {"\u1780\u17D2\u178A", "\u1780\u178F", false},
      {"\u179F\u17D2\u178F\u17D2\u1799", "\u179F\u17D2\u1799\u17D2\u178F", false},
      // Text that is not well-formed still drops zero-width characters.
      {"\u17B6\u200B\u1780", "\u17B6\u1780", true},
  };
  for (const Fold& c : cases) {
    EXPECT_EQ(fold_lookalike_khmer(c.a) == fold_lookalike_khmer(c.b), c.same) << c.a << " " << c.b;
  }
  // The key of a canonical word without look-alike letters is the word.
  EXPECT_EQ(fold_lookalike_khmer("\u1781\u17D2\u1789\u17BB\u17C6"),
            "\u1781\u17D2\u1789\u17BB\u17C6");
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
