/*
 * Turns a Khmer word into several Latin spellings, and also puts Khmer text into one canonical
 * written order. A word is parsed into clusters, every cluster gets a syllable role, and the
 * clusters with their roles become a row of slots holding alternative readings. A table of picks
 * then chooses one reading per slot for each of up to six keys, and the chat keys are made by
 * changing readings of the first key. Slot labels tie these steps together: they must be spelled
 * exactly as in the table, whose numbers index a slot's readings.
 */
#include "tools/data/romanizer/romanizer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "common/src/utf8.h"

namespace lotrevan {

namespace {

using Options = std::vector<std::string>;

// One place of a word's spelling with its choices, the most common first; `label` names the
// letter or vowel it spells (for measuring which readings a word list prefers).
struct Slot {
  // Looked up whole in kPicks by picks_for and taken apart again by vowel_label, so changing how a
  // label is spelled changes which readings are chosen.
  std::string label;
  // Must hold at least one string, since the key builders clamp to options.size() - 1, which would
  // wrap around for an empty list. An empty string is a valid choice and means the place is left
  // unwritten. The picks are positions in this list, so reordering it needs new picks.
  Options options;
};

// Joins the consonant after it to the current cluster as a subscript. It is not stored in Cluster,
// so render writes it again before each subscript.
constexpr char32_t kCoeng = 0x17D2;
constexpr char32_t kNikahit = 0x17C6;
constexpr char32_t kReahmuk = 0x17C7;
constexpr char32_t kYuukaleapintu = 0x17C8;
constexpr char32_t kMusikatoan = 0x17C9;  // moves a second-series consonant to the first
constexpr char32_t kTriisap = 0x17CA;     // moves a first-series consonant to the second
constexpr char32_t kBantoc = 0x17CB;      // shortens the vowel before the final
constexpr char32_t kRobat = 0x17CC;
constexpr char32_t kToandakhiat = 0x17CD;  // the letter it sits on is silent
constexpr char32_t kSamyokSannya = 0x17D0;

// The same range bounds kLetters, so a character that passes here can be handed to letter().
bool is_consonant(char32_t c) { return c >= 0x1780 && c <= 0x17A2; }
bool is_independent_vowel(char32_t c) { return c >= 0x17A3 && c <= 0x17B3; }
bool is_dependent_vowel(char32_t c) { return c >= 0x17B6 && c <= 0x17C5; }
bool is_final_sign(char32_t c) { return c == kNikahit || c == kReahmuk || c == kYuukaleapintu; }
bool is_shifter(char32_t c) { return c == kMusikatoan || c == kTriisap; }
// Signs written after the vowel and its nikahit or reahmuk.
bool is_other_sign(char32_t c) {
  // Robat lies inside this range but is left out, because Cluster keeps it in a flag of its own
  // and render writes it before the vowel.
  return (c >= 0x17CB && c <= 0x17D1 && c != kRobat) || c == 0x17D3 || c == 0x17DD;
}
// Zero-width space, non-joiner and joiner, and the two Khmer inherent-vowel code points. They
// carry nothing the clusters need, so parsing and folding both drop them.
bool is_ignorable(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x17B4 || c == 0x17B5;
}

struct Letter {
  // Spelling at the start of a syllable. It is empty for the last entry, U+17A2, which
  // syllable_slots therefore spells through the separate slots QA and QN.
  const char* initial;
  // Spelling without aspiration, such as "k" for U+1781. It serves silenced letters and letters
  // under a robat; ordinary finals go through final_options, which falls back on `initial`.
  const char* final_form;
  int series;  // 1 (a-series, names ending in A) or 2 (o-series, names ending in O)
  // Decides in splits() whether a stacked cluster is shared between two syllables, and in
  // series_of() whether a subscript may change the series.
  bool sonorant;
};

// U+1780 to U+17A2; the series agree with the letter names of Unicode's NamesList.
constexpr Letter kLetters[] = {
    {"k", "k", 1, false},    {"kh", "k", 1, false},  {"k", "k", 2, false},
    {"kh", "k", 2, false},   {"ng", "ng", 2, true},  {"ch", "ch", 1, false},
    {"chh", "ch", 1, false}, {"ch", "ch", 2, false}, {"chh", "ch", 2, false},
    {"nh", "nh", 2, true},   {"d", "d", 1, false},   {"th", "t", 1, false},
    {"d", "d", 2, false},    {"th", "t", 2, false},  {"n", "n", 1, true},
    {"t", "t", 1, false},    {"th", "t", 1, false},  {"t", "t", 2, false},
    {"th", "t", 2, false},   {"n", "n", 2, true},    {"b", "b", 1, false},
    {"ph", "p", 1, false},   {"p", "p", 2, false},   {"ph", "p", 2, false},
    {"m", "m", 2, true},     {"y", "y", 2, true},    {"r", "r", 2, true},
    {"l", "l", 2, true},     {"v", "v", 2, true},    {"s", "s", 1, false},
    {"s", "s", 1, false},    {"s", "s", 1, false},   {"h", "h", 1, false},
    {"l", "l", 1, true},     {"", "", 1, false},
};

// There is no range check: c must be one of the 35 consonants from U+1780 to U+17A2. U+1784, for
// example, gives index 4, which is "ng" in the second series.
const Letter& letter(char32_t c) { return kLetters[c - 0x1780]; }

// One orthographic cluster: a base (consonant or independent vowel) and its marks.
struct Cluster {
  // Set for every cluster that parse_clusters returns. In the other character fields zero means
  // that the mark is absent.
  char32_t base = 0;
  std::vector<char32_t> subs;  // consonants written below the base, in order
  char32_t shifter = 0;
  bool robat = false;
  char32_t vowel = 0;
  char32_t final_sign = 0;
  std::vector<char32_t> signs;  // bantoc, toandakhiat, samyok sannya and the rarer signs

  bool has(char32_t sign) const {
    return std::find(signs.begin(), signs.end(), sign) != signs.end();
  }
  // Has to be ruled out before letter(base) is called, since an independent vowel lies past the
  // end of kLetters.
  bool independent() const { return is_independent_vowel(base); }
  // Whether the cluster carries its own vowel (not the inherent one).
  bool voiced() const {
    return independent() || vowel != 0 || final_sign != 0 || has(kSamyokSannya);
  }
  // A toandakhiat silences the cluster only when it has no vowel of its own; with a vowel written,
  // voiced() wins and the cluster is still read.
  bool silent() const { return !voiced() && has(kToandakhiat); }
};

// Reads the word in one pass and files the marks of a cluster in named fields. It returns nothing
// for text that does not decode, a mark before the first base, a repeated mark or a character
// outside the handled ranges, so callers get a complete parse or none. Shifter, robat and the
// other signs may stand before or after the vowel, but a vowel has to come before the final sign.
std::optional<std::vector<Cluster>> parse_clusters(std::string_view word) {
  const auto chars = decode_utf8(word);
  if (!chars) return std::nullopt;
  std::vector<Cluster> out;
  bool pending_coeng = false;
  for (char32_t c : *chars) {
    // Skipped before the pending check, so a zero-width character between the coeng and its
    // consonant does not break the subscript.
    if (is_ignorable(c)) continue;
    if (pending_coeng) {
      // A subscript must be a consonant, written before any vowel or sign of the cluster.
      Cluster& cl = out.back();
      if (!is_consonant(c) || cl.vowel != 0 || cl.final_sign != 0 || !cl.signs.empty()) {
        return std::nullopt;
      }
      cl.subs.push_back(c);
      pending_coeng = false;
      continue;
    }
    if (is_consonant(c) || is_independent_vowel(c)) {
      out.push_back(Cluster{});
      out.back().base = c;
      continue;
    }
    // This check also keeps out.back() valid in the subscript branch above, because pending_coeng
    // can be set only once a base has been stored.
    if (out.empty()) return std::nullopt;
    Cluster& cl = out.back();
    if (c == kCoeng) {
      pending_coeng = true;
    } else if (is_shifter(c)) {
      if (cl.shifter != 0 || cl.independent()) return std::nullopt;
      cl.shifter = c;
    } else if (c == kRobat) {
      if (cl.robat) return std::nullopt;
      cl.robat = true;
    } else if (is_dependent_vowel(c)) {
      // A cluster takes one dependent vowel, before any final sign. An independent vowel already
      // is the vowel, so it takes none.
      if (cl.vowel != 0 || cl.final_sign != 0 || cl.independent()) return std::nullopt;
      cl.vowel = c;
    } else if (is_final_sign(c)) {
      if (cl.final_sign != 0) return std::nullopt;
      cl.final_sign = c;
    } else if (is_other_sign(c)) {
      if (cl.has(c)) return std::nullopt;
      cl.signs.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  // A coeng at the end has no consonant to join, and a word that was empty or held just ignorable
  // characters has no cluster.
  if (pending_coeng || out.empty()) return std::nullopt;
  return out;
}

// Writes the marks in one fixed order: base, subscripts, shifter, robat, vowel, final sign, other
// signs. A shifter typed after the vowel therefore comes out before it, and two typings that parse
// to equal clusters give the same bytes. Subscripts, and likewise the other signs, keep the order
// they were typed in.
std::string render(const std::vector<Cluster>& clusters) {
  std::u32string s;
  for (const Cluster& cl : clusters) {
    s.push_back(cl.base);
    for (char32_t sub : cl.subs) {
      s.push_back(kCoeng);
      s.push_back(sub);
    }
    if (cl.shifter != 0) s.push_back(cl.shifter);
    if (cl.robat) s.push_back(kRobat);
    if (cl.vowel != 0) s.push_back(cl.vowel);
    if (cl.final_sign != 0) s.push_back(cl.final_sign);
    for (char32_t sign : cl.signs) s.push_back(sign);
  }
  return to_utf8(s);
}

// ---------------------------------------------------------------------------------------------
// Syllables

enum class Role { Nucleus, Inherent, Final, SplitNucleus, SplitInherent, Silent };

// Whether a syllable with this vowel can still take a final consonant.
bool takes_final(const Cluster& cl) {
  // A nikahit, reahmuk or yuukaleapintu already ends the syllable; assign_roles makes one
  // exception, through nikahit_takes_nga.
  if (cl.final_sign != 0) return false;
  if (cl.independent()) {
    // These three independent vowels take no further consonant. A subscript below an independent
    // vowel is spelled as its final by syllable_slots, so that syllable is full too.
    return cl.base != 0x17AA && cl.base != 0x17B0 && cl.base != 0x17B3 && cl.subs.empty();
  }
  // These two vowels, read "ai" or "ey" and "av" or "ov" at the head of their lists, fill the
  // syllable, so a bare consonant after them starts a new one.
  return cl.vowel != 0x17C3 && cl.vowel != 0x17C5;
}

// Whether the base of a cluster with subscripts closes the syllable before it while the
// subscript starts the next (កម្ពុជា, សាស្ត្រា): a nasal or sonorant base, or a stop below.
// A stop over a sonorant is one initial (អាក្រក់).
bool splits(const Cluster& c) {
  // Callers rely on this test: a split role implies at least one subscript, which is why
  // subs.front() can be used on such a cluster.
  if (c.subs.empty()) return false;
  return letter(c.base).sonorant || !letter(c.subs.front()).sonorant;
}

// ាំង: the nikahit vowel still takes the final ង.
bool nikahit_takes_nga(const std::vector<Cluster>& cl, std::size_t i) {
  // The following ង must have no vowel of its own; otherwise it starts the next syllable and the
  // nikahit keeps its m.
  return cl[i].final_sign == kNikahit && cl[i].vowel == 0x17B6 && i + 1 < cl.size() &&
         cl[i + 1].base == 0x1784 && !cl[i + 1].voiced();
}

// Walks left to right and uses `open` to decide whether a cluster without a vowel closes the
// syllable before it or starts one with the inherent vowel. Four bare consonants become Inherent,
// Final, Inherent, Final, which is two closed syllables. The result has one role per cluster, at
// the same index.
std::vector<Role> assign_roles(const std::vector<Cluster>& cl) {
  std::vector<Role> roles(cl.size(), Role::Inherent);
  bool open = false;  // the last syllable has no final yet
  for (std::size_t i = 0; i < cl.size(); ++i) {
    const Cluster& c = cl[i];
    // True for the second-last cluster when the last one can serve as a final. Such a cluster
    // keeps its inherent vowel so that the last has a syllable to close: three bare consonants
    // become Inherent, Inherent, Final, where they would otherwise end in Final, Inherent. A
    // silent last cluster closes nothing and does not count.
    const bool next_is_last_bare = i + 2 == cl.size() && !cl[i + 1].voiced() && !cl[i + 1].silent();
    if (c.independent()) {
      roles[i] = Role::Nucleus;
      open = takes_final(c);
    } else if (c.voiced()) {
      // The base closes the open syllable and the subscripts start this one. With no syllable open
      // there is nothing to close, and the whole stack stays the initial.
      roles[i] = (open && splits(c)) ? Role::SplitNucleus : Role::Nucleus;
      open = takes_final(c) || nikahit_takes_nga(cl, i);
    } else if (c.silent()) {
      roles[i] = Role::Silent;
      // Nothing may close the syllable across a silent letter, so a bare cluster that follows
      // starts a syllable with the inherent vowel.
      open = false;
    } else if (open && (c.has(kBantoc) || c.robat || !next_is_last_bare)) {
      // A bantoc or a robat makes the cluster a final even when the next one is the last bare
      // consonant.
      roles[i] = Role::Final;
      open = false;
    } else if (open && splits(c)) {
      roles[i] = Role::SplitInherent;
      open = true;
    } else {
      roles[i] = Role::Inherent;
      open = true;
    }
  }
  return roles;
}

// Starts from the base and lets each subscript stop replace the series; a subscript sonorant
// counts just while no stop has been seen. ក (1) with រ (2) below it stays 1, because ក is a stop,
// while ម (2) with ច (1) below it becomes 1. The shifter is applied last, so it overrides whatever
// the letters gave.
int series_of(char32_t base, const std::vector<char32_t>& subs, char32_t shifter) {
  int s = letter(base).series;
  // A cluster reads in the series of its last non-sonorant letter; a sonorant below a stop
  // keeps the stop's series (ស្រី, ខ្ញុំ), and អ over a sonorant takes the sonorant's (អ្នក).
  bool seen_stop = !letter(base).sonorant && base != 0x17A2;
  for (char32_t sub : subs) {
    if (!letter(sub).sonorant) {
      s = letter(sub).series;
      seen_stop = true;
    } else if (!seen_stop) {
      s = letter(sub).series;
    }
  }
  if (shifter == kMusikatoan) s = 1;
  if (shifter == kTriisap) s = 2;
  return s;
}

// Joins the initials in written order, so ក and រ give "kr", and អ adds nothing. ហ before គ, ស or
// វ is read as a pair and the second letter is stepped over; elsewhere it is a plain "h".
std::string initial_of(const std::vector<char32_t>& letters) {
  std::string out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char32_t c = letters[i];
    // ហ over a voiced stop writes a foreign sound.
    if (c == 0x17A0 && i + 1 < letters.size()) {
      const char32_t n = letters[i + 1];
      if (n == 0x1782) {
        out += "g";
        ++i;
        continue;
      }
      if (n == 0x179F) {
        out += "z";
        ++i;
        continue;
      }
      if (n == 0x179C) {
        out += "f";
        ++i;
        continue;
      }
    }
    out += letter(c).initial;
  }
  return out;
}

// The order of the readings is what the picks count by. Index 1 for រ is the empty string, and the
// row F179A uses it in the fourth and sixth keys to leave a final r out.
Options final_options(char32_t c) {
  switch (c) {
    case 0x1794:
      return {"b", "p"};
    case 0x1796:
      return {"p", "b"};
    case 0x178A:
    case 0x178C:
      return {"d", "t"};
    case 0x1799:
      return {"y", "i"};
    case 0x179C:
      return {"v", "w", ""};
    case 0x1789:
      return {"nh", "n"};
    case 0x179A:
      return {"r", ""};
    default:
      // Aspirated finals keep their "h": the lookups fold "kh", "th", "ph" to the bare letter.
      return {letter(c).initial};
  }
}

// Letters that share a case still get separate labels, and so separate picks. U+17AB and U+17AC
// have the same four readings, but I17AB has a row whose first pick is 3, giving "ry", while I17AC
// has no row and starts with "rue".
Options independent_options(char32_t c) {
  switch (c) {
    case 0x17A3:
    case 0x17A4:
      return {"a"};
    case 0x17A5:
      return {"e", "i"};
    case 0x17A6:
      return {"ei", "i"};
    case 0x17A7:
      return {"o", "u"};
    case 0x17A8:
    case 0x17A9:
      return {"ou", "u"};
    case 0x17AA:
      return {"ov", "au"};
    case 0x17AB:
    case 0x17AC:
      return {"rue", "reu", "ru", "ry"};
    case 0x17AD:
    case 0x17AE:
      return {"lue", "leu"};
    case 0x17AF:
      return {"ae", "e"};
    case 0x17B0:
      return {"ai", "ay"};
    case 0x17B1:
      return {"ao", "o", "ou"};
    case 0x17B2:
      return {"ao", "o"};
    case 0x17B3:
      return {"ov", "au"};
    default:
      return {""};
  }
}

// The spellings of a vowel read in `series`; `closed` when a final follows, `short_final`
// when that final carries the bantoc.
Options vowel_options(const Cluster& c, int series, bool closed, bool short_final) {
  // Signs are tried before the plain vowel: nikahit, reahmuk, yuukaleapintu, then samyok sannya. A
  // nikahit or reahmuk on a vowel not listed for it leaves its switch through the default and goes
  // on to the readings of the vowel alone. Where a pair of lists is given, series 1 takes the
  // first.
  const bool first = series == 1;
  const char32_t v = c.vowel;
  if (c.final_sign == kNikahit) {
    switch (v) {
      case 0:
        return first ? Options{"am", "om", "um"} : Options{"um", "om", "am"};
      case 0x17BB:
        return first ? Options{"om", "um", "oam"} : Options{"um", "om", "oum", "uom"};
      case 0x17B6:
        // A nikahit syllable is closed just in the ាំង case that nikahit_takes_nga lets through.
        // The ង supplies the "ng", so the m is dropped: "a" or "ea" here in place of "am" or "eam"
        // below.
        if (closed) return first ? Options{"a"} : Options{"ea", "a", "oa"};
        return first ? Options{"am"} : Options{"eam", "oam", "am"};
      case 0x17C4:
        return {"aom", "om"};
      case 0x17B7:
        return {"em", "im"};
      default:
        break;
    }
  }
  if (c.final_sign == kReahmuk) {
    switch (v) {
      case 0:
        return first ? Options{"ah", "as"} : Options{"eah", "eas", "ah"};
      case 0x17B6:
        return first ? Options{"ah", "as"} : Options{"eah", "eas"};
      case 0x17B7:
        return {"eh", "es"};
      case 0x17BB:
        return first ? Options{"oh", "os"} : Options{"uh", "us", "oh"};
      case 0x17C1:
        return {"eh", "es"};
      case 0x17C2:
        return {"aeh", "aes"};
      case 0x17C4:
        return first ? Options{"aoh", "os", "oh"} : Options{"oh", "os", "uoh"};
      case 0x17C0:
        return {"ieh", "eas"};
      case 0x17BD:
        return {"uoh", "ous"};
      default:
        break;
    }
  }
  if (c.final_sign == kYuukaleapintu && v == 0) {
    return first ? Options{"a", "ak", "ah"} : Options{"ea", "eak", "eah"};
  }
  if (c.has(kSamyokSannya)) {
    return first ? Options{"a", "oa", "or"} : Options{"oa", "ea", "a", "or"};
  }
  switch (v) {
    case 0:
      // The empty last reading lets an open syllable lose its inherent vowel; in a closed one all
      // the readings keep a vowel.
      if (!closed) return first ? Options{"a", "o", "or", ""} : Options{"o", "or", "ea", "a", ""};
      if (short_final) return first ? Options{"o", "a", "or"} : Options{"o", "u", "oa", "or", "a"};
      return first ? Options{"o", "a", "or"} : Options{"o", "u", "or", "ea", "a"};
    case 0x17B6:
      if (first) return closed ? Options{"a", "ar", "ea"} : Options{"a", "ea"};
      // Index 0 means "oa" here but "ea" without the bantoc. The labels ending in c! and c keep
      // the picks for the two lists apart.
      if (short_final) return {"oa", "ea", "a", "or"};
      return closed ? Options{"ea", "oa", "a"} : Options{"ea", "a"};
    case 0x17B7:
      return first ? Options{"e", "i"} : Options{"i", "e"};
    case 0x17B8:
      return first ? Options{"ei", "i", "ey"} : Options{"i", "ei", "ey", "ii", "y"};
    case 0x17B9:
      return first ? Options{"oe", "eu", "er", "ue"} : Options{"eu", "ue", "er", "oe"};
    case 0x17BA:
      return {"eu", "oeu", "er", "ueu"};
    case 0x17BB:
      return first ? Options{"o", "u"} : Options{"u", "o"};
    case 0x17BC:
      return first ? Options{"ou", "o", "u"} : Options{"ou", "u", "o"};
    case 0x17BD:
      return {"uo", "ou", "uor", "our"};
    case 0x17BE:
      return first ? Options{"aeu", "ae", "au", "er", "eu"}
                   : Options{"eu", "oe", "au", "er", "aeu"};
    case 0x17BF:
      return {"oeu", "eua", "ueu", "oea"};
    case 0x17C0:
      return {"ie", "ea", "iea"};
    case 0x17C1:
      return first ? Options{"e", "ei", "ay", "ae"} : Options{"e", "ei", "ae"};
    case 0x17C2:
      return {"ae", "e", "eae"};
    case 0x17C3:
      return first ? Options{"ai", "ay", "ei"} : Options{"ey", "ai", "ei", "ay"};
    case 0x17C4:
      return first ? Options{"ao", "o", "ou"} : Options{"ou", "o", "ao"};
    case 0x17C5:
      return first ? Options{"av", "au", "ao"} : Options{"ov", "ou", "au"};
    default:
      // An unknown value still yields one reading, so the list is never empty for the code that
      // clamps to its last index.
      return {""};
  }
}

// Writes the low 16 bits as four upper-case digits, highest first: "F" with U+1780 gives F1780,
// and an absent vowel gives 0000. Width and case have to match the labels in kPicks, which are
// compared as text.
std::string hex_label(const char* kind, char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = kind;
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(c >> shift) & 0xF]);
  return out;
}

// A vowel that Khmer writes nowhere but that many spellings put after a final read as the
// start of a syllable of its own (អបុញ្ញ as "abonhnho").
Slot epenthetic_slot(char32_t final_letter, bool learned) {
  // The first reading is empty, so a vowel appears just where a pick asks for it. The second
  // follows the series of the final, "a" for 1 and "o" for 2, and the third is the other one.
  // After ក in an ordinary word the label is EP1:1780 and the readings are "", "a", "o".
  const int series = letter(final_letter).series;
  return {std::string(learned ? "L" : "") + "EP" + std::to_string(series) +
              hex_label(":", final_letter),
          {"", series == 1 ? "a" : "o", series == 1 ? "o" : "a"}};
}

// Appends the spelling of a final cluster: its letter, then any letters written below it.
void push_final(std::vector<Slot>& slots, const Cluster& c, bool last, bool learned) {
  // A robat replaces the usual final slot and returns at once, so letters below the base and an
  // unwritten vowel add nothing here. For ត the readings are "r" and "tr".
  if (c.robat) {
    slots.push_back({"FR", {"r", std::string(letter(c.base).final_form) + "r"}});
    return;
  }
  slots.push_back({hex_label("F", c.base), final_options(c.base)});
  if (!c.subs.empty()) {
    // The letters below share one slot, so a key writes all of them or none.
    std::string rest;
    for (char32_t sub : c.subs) rest += letter(sub).initial;
    if (last) {
      // A learned word's last subscript is often read with its inherent vowel (សមុទ្រ).
      const Letter& sub = letter(c.subs.back());
      std::string label =
          std::string("FSE") + (sub.sonorant ? "n" : "s") + (sub.series == 1 ? "1" : "2");
      // The series of the whole cluster, not of the last letter alone, decides which ending stands
      // third. ទ្រ reads in series 2, so the list is "", "r", "ror", "rar" under the label FSEn2.
      const bool first = series_of(c.base, c.subs, c.shifter) == 1;
      slots.push_back({std::move(label),
                       {"", rest, rest + (first ? "ar" : "or"), rest + (first ? "or" : "ar")}});
    } else {
      slots.push_back({"FS", {"", rest}});
    }
  }
  // The unwritten vowel is offered between this final and the next cluster, so not at the end of
  // the word, and not when the final carries a bantoc.
  if (!last && !c.has(kBantoc)) slots.push_back(epenthetic_slot(c.base, learned));
}

// Words of Pali and Sanskrit origin read their unwritten vowels more often: they are told by the
// letters native words rarely use, doubled subscripts, and the signs of learned spelling.
bool learned_word(const std::vector<Cluster>& cl) {
  // One matching cluster marks the whole word. The mark does not change the readings on offer; it
  // puts L before the labels of inherent and unwritten vowels, which leads to other rows of
  // kPicks.
  for (const Cluster& c : cl) {
    switch (c.base) {
      case 0x178B:  // ឋ
      case 0x178C:  // ឌ
      case 0x178D:  // ឍ
      case 0x178E:  // ណ
      case 0x1783:  // ឃ
      case 0x1797:  // ភ
      case 0x179D:  // ឝ
      case 0x179E:  // ឞ
        return true;
      default:
        break;
    }
    if (c.independent() || c.robat || c.has(kToandakhiat) || c.final_sign == kYuukaleapintu) {
      return true;
    }
    for (char32_t sub : c.subs) {
      // A subscript equal to its base, as in ញ្ញ, is enough, and so is one of these three letters
      // below whatever base it has.
      if (sub == c.base || sub == 0x178B || sub == 0x178D || sub == 0x1792) return true;
    }
  }
  return false;
}

// Emits the slots in reading order: for a split cluster the base as a final, then the initial,
// then the vowel. Finals, silent letters and independent vowels leave the loop body early because
// they need no initial and vowel pair. `roles` must come from assign_roles on the same clusters,
// since it is indexed in step with them and a split role promises a subscript.
std::vector<Slot> syllable_slots(const std::vector<Cluster>& cl, const std::vector<Role>& roles) {
  std::vector<Slot> slots;
  const bool learned = learned_word(cl);
  for (std::size_t i = 0; i < cl.size(); ++i) {
    const Cluster& c = cl[i];
    const Role role = roles[i];
    const bool last = i + 1 == cl.size();
    // Tested before the other roles, because this letter gets neither an initial nor a vowel. By
    // the picks the first key writes its bare final form, "n" for ណ, and the third leaves it out.
    if (role == Role::Silent) {
      // A letter silenced by the toandakhiat is still read by some (ការណ៍ as "karon").
      slots.push_back(
          {"SIL", {"", std::string("o") + letter(c.base).final_form, letter(c.base).final_form}});
      continue;
    }
    if (role == Role::Final) {
      push_final(slots, c, last, learned);
      continue;
    }
    const bool split = role == Role::SplitNucleus || role == Role::SplitInherent;
    if (split) {
      // The base belongs to the syllable before, so its slot has to come ahead of the initial made
      // from the subscripts. The unwritten vowel may then stand between the two.
      slots.push_back({hex_label("F", c.base), final_options(c.base)});
      slots.push_back(epenthetic_slot(c.base, learned));
    }
    // Whether the next cluster closes this syllable, and whether that final is short.
    bool closed = false;
    bool short_final = false;
    if (!last) {
      const Role next = roles[i + 1];
      // A split cluster counts as a final here, because its base closes this syllable even though
      // its subscripts start the next.
      if (next == Role::Final || next == Role::SplitNucleus || next == Role::SplitInherent) {
        closed = true;
        short_final = cl[i + 1].has(kBantoc);
      }
    }
    if (c.independent()) {
      // An independent vowel brings no initial and has no series, so the steps below do not apply
      // to it.
      slots.push_back({hex_label("I", c.base), independent_options(c.base)});
      // ឲ្យ: the letter below an independent vowel is its final.
      for (char32_t sub : c.subs) slots.push_back({hex_label("F", sub), final_options(sub)});
      continue;
    }
    std::vector<char32_t> initial;
    // The base of a split cluster has already been spelled as a final; adding it here would write
    // it twice.
    if (!split) initial.push_back(c.base);
    initial.insert(initial.end(), c.subs.begin(), c.subs.end());
    // For a split cluster the first subscript stands in as the base and the rest as its
    // subscripts, so the series is that of the new syllable alone. The range from begin() + 1 is
    // valid because splits() rejects a cluster without subscripts.
    const int series =
        split ? series_of(c.subs.front(), std::vector<char32_t>(c.subs.begin() + 1, c.subs.end()),
                          c.shifter)
              : series_of(c.base, c.subs, c.shifter);
    // អ over a sonorant (អ្នក): the sonorant starts the syllable, the អ read or not.
    const bool qa_over_sonorant =
        !split && initial.size() == 2 && initial[0] == 0x17A2 && letter(initial[1]).sonorant;
    // The letter has no consonant spelling, so the choice is whether an "a" goes before the vowel.
    // The picks write it in the first five keys and leave it out of the sixth.
    if (initial.size() == 1 && initial[0] == 0x17A2) {
      slots.push_back({"QA", {"", "a"}});
    } else if (qa_over_sonorant) {
      slots.push_back(
          {"QN", {letter(initial[1]).initial, std::string("a") + letter(initial[1]).initial}});
    } else if (initial.front() == 0x1794 && c.shifter == kMusikatoan && !split) {
      // ប៉ writes the sound p, though many keep the letter's b.
      slots.push_back({"CP", {"p" + initial_of(initial).substr(1), initial_of(initial)}});
    } else if (initial.size() == 2 && initial[0] == 0x179F && initial[1] == 0x178F) {
      // ត below ស is voiced (ស្ត្រី).
      slots.push_back({"CST", {"st", "sd"}});
    } else if (split && c.base == 0x179F && initial.size() == 1 && initial[0] == 0x178F) {
      // The ស has already been written as the final of the syllable before, so just the ត is left
      // to spell. CSTs has no row in kPicks, so the first key takes "t" and the later ones "d".
      slots.push_back({"CSTs", {"t", "d"}});
    } else if (initial.size() == 2 && initial[0] == 0x17A0 && letter(initial[1]).sonorant &&
               initial[1] != 0x179C) {
      // ហ over a sonorant only moves it to the first series (ហ្មង).
      slots.push_back(
          {"CH", {letter(initial[1]).initial, std::string("h") + letter(initial[1]).initial}});
    } else if (initial.front() == 0x1794 && initial.size() > 1) {
      // The initial begins with "b" here, so dropping one character and putting "p" in front
      // changes that letter alone: ប្រ gives "br" and "pr". The branch for ប៉ stands earlier,
      // because that cluster may have subscripts as well.
      slots.push_back({"CB", {initial_of(initial), "p" + initial_of(initial).substr(1)}});
    } else {
      // Clusters without a special case have one spelling. ហ over វ is kept out of the CH branch
      // so that initial_of can write it as "f" here.
      slots.push_back({"C", {initial_of(initial)}});
    }
    // This robat sits on a letter that starts a syllable, so the r follows the initial and
    // precedes the vowel. The slot has a single reading, so all keys write it.
    if (c.robat) slots.push_back({"R", {"r"}});
    // ័យ reads as one vowel "ai".
    if (c.has(kSamyokSannya) && c.vowel == 0 && !last && cl[i + 1].base == 0x1799 &&
        roles[i + 1] == Role::Final) {
      // One slot covers both the sign and the final យ, so the extra ++i steps over that cluster.
      // Without it the យ would be spelled a second time as a final.
      slots.push_back({"SAY", {"ai", "ay", "ey"}});
      ++i;
      continue;
    }
    // The vowel of this pattern has its own readings. អ្នក becomes the slots QN, QV and F1780, and
    // its first three keys are "neak", "anak" and "anok".
    if (qa_over_sonorant && c.vowel == 0 && c.final_sign == 0 && closed) {
      slots.push_back({"QV", {"ea", "a", "o"}});
      continue;
    }
    // The parts follow a fixed order: vowel, series, final sign, S, then o, c or c!. ាំ in an open
    // syllable of the first series gives V17B6/1+17C6o.
    std::string label = hex_label("V", c.vowel) + (series == 1 ? "/1" : "/2");
    if (c.final_sign != 0) label += hex_label("+", c.final_sign);
    if (c.has(kSamyokSannya)) label += "+S";
    label += closed ? (short_final ? "c!" : "c") : "o";
    // The inherent vowel's reading also varies with the letters around it: the final that
    // closes it, or the initial of an open syllable.
    if (c.vowel == 0 && c.final_sign == 0 && !c.has(kSamyokSannya)) {
      // In a closed syllable this is the base of the next cluster: ក closed by ន in an ordinary
      // word gives V0000/1c:1793. In an open one it is the letter that starts the syllable, which
      // for a split cluster is the first subscript.
      const char32_t around = closed ? cl[i + 1].base : (split ? c.subs.front() : c.base);
      label += hex_label(":", around);
      if (learned) label = "L" + label;
    }
    Options options = vowel_options(c, series, closed, short_final);
    // After a second-series sonorant final, a first-series subscript is also read in the second
    // series (អម្ចាស់ as "amcheas").
    if (split && series == 1 && letter(c.base).sonorant && letter(c.base).series == 2 &&
        c.shifter == 0) {
      // Only the leading second-series reading is borrowed, and it goes in at index 1, which moves
      // the later readings up by one; the added x selects picks made for the longer list. In
      // អម្ចាស់ the list "a", "ar", "ea" becomes "a", "oa", "ar", "ea", and the row V17B6/1c!x
      // starts with 3, the "ea" of "cheas".
      Options other = vowel_options(c, 2, closed, short_final);
      if (other.front() != options.front()) {
        options.insert(options.begin() + 1, other.front());
        label += "x";
      }
    }
    slots.push_back({label, std::move(options)});
  }
  return slots;
}

// Which reading of a place each of the six keys takes, where it is not the k-th (clamped).
// The readings were chosen over whole words, not place by place: the first key holds the
// spelling of the whole word most often typed, each further key the one that finds most of the
// spellings the keys before it miss (spellers split about evenly between "a" and "o" for the
// inherent vowel, so the second key mostly reads it the other way). Places met in too few words
// to tell keep their earlier picks, or the order of their readings. Labels:
// "V<vowel>/<series>[+<sign>][+S][x]<o|c|c!>" a dependent vowel (0000 the inherent one) in an open
// or closed syllable (c! before a final with bantoc; x after a second-series sonorant final; the
// inherent vowel adds ":<letter>", its final or, in an open syllable, its initial), "F<letter>" a
// final, "FS" and "FSE<n|s><series>" letters below a final (FSE at the end of the word, sonorant or
// stop), "EP<series>" the unwritten vowel after a final, "QA" the letter អ, "I<letter>" an
// independent vowel, "SAY" ័យ, "CH" ហ over a sonorant, "CB" ប over a subscript, "FR" a robat.
constexpr std::size_t kKeyCount = 6;
// A number in `choice` is a zero-based position in the slot's readings, first key first. With
// three readings, the row {0, 1, 0, 3, 4, 5} gives the first, second and first reading, then the
// last one for keys four to six.
struct Pick {
  std::string_view label;
  std::array<unsigned char, kKeyCount> choice;
};
// The rows must stay sorted by the bytes of their labels, because picks_for searches by halving; a
// row out of place may not be found. In that order '!' comes before ':', so V0000/1c! and its
// letters stand ahead of V0000/1c:1780.
constexpr Pick kPicks[] = {
    {"C", {0, 0, 0, 0, 0, 0}},
    {"CB", {0, 0, 0, 0, 0, 1}},
    {"CH", {1, 0, 0, 1, 1, 1}},
    {"CP", {1, 1, 0, 0, 0, 0}},
    {"CST", {0, 0, 0, 0, 0, 0}},
    {"EP1:1780", {0, 1, 0, 2, 0, 0}},
    {"EP1:1781", {2, 1, 0, 0, 0, 0}},
    {"EP1:1785", {0, 0, 2, 1, 0, 2}},
    {"EP1:178B", {2, 1, 2, 3, 4, 5}},
    {"EP1:178E", {0, 0, 2, 3, 4, 5}},
    {"EP1:178F", {0, 0, 1, 2, 2, 0}},
    {"EP1:1790", {2, 1, 2, 3, 4, 5}},
    {"EP1:1794", {2, 1, 0, 0, 1, 0}},
    {"EP1:1795", {0, 0, 2, 0, 0, 0}},
    {"EP1:179F", {0, 1, 2, 0, 0, 2}},
    {"EP1:17A0", {2, 1, 2, 0, 0, 0}},
    {"EP1:17A2", {1, 1, 2, 3, 4, 5}},
    {"EP2", {0, 0, 1, 3, 4, 5}},
    {"EP2:1782", {1, 1, 0, 0, 0, 0}},
    {"EP2:1783", {1, 2, 0, 3, 4, 5}},
    {"EP2:1784", {0, 0, 0, 0, 0, 1}},
    {"EP2:1787", {0, 1, 0, 0, 0, 0}},
    {"EP2:1788", {0, 0, 1, 3, 4, 5}},
    {"EP2:1789", {0, 0, 1, 0, 0, 1}},
    {"EP2:178C", {0, 1, 1, 3, 4, 5}},
    {"EP2:178D", {0, 0, 1, 3, 4, 5}},
    {"EP2:1791", {1, 0, 2, 0, 0, 0}},
    {"EP2:1792", {1, 0, 1, 3, 4, 5}},
    {"EP2:1793", {0, 0, 0, 1, 0, 1}},
    {"EP2:1796", {1, 1, 2, 0, 0, 0}},
    {"EP2:1797", {1, 0, 0, 3, 4, 5}},
    {"EP2:1798", {0, 0, 1, 0, 0, 1}},
    {"EP2:1799", {0, 1, 0, 1, 0, 1}},
    {"EP2:179A", {0, 1, 1, 0, 0, 0}},
    {"EP2:179B", {0, 1, 0, 1, 0, 1}},
    {"EP2:179C", {1, 0, 2, 0, 0, 0}},
    {"F1780", {0, 0, 0, 0, 0, 0}},
    {"F1781", {0, 0, 0, 0, 0, 0}},
    {"F1782", {0, 0, 0, 0, 0, 0}},
    {"F1784", {0, 0, 0, 0, 0, 0}},
    {"F1785", {0, 0, 0, 0, 0, 0}},
    {"F1787", {0, 0, 0, 0, 0, 0}},
    {"F1789", {0, 0, 0, 0, 0, 0}},
    {"F178A", {0, 0, 0, 0, 0, 1}},
    {"F178B", {0, 0, 0, 0, 0, 0}},
    {"F178C", {0, 0, 0, 0, 0, 0}},
    {"F178E", {0, 0, 0, 0, 0, 0}},
    {"F178F", {0, 0, 0, 0, 0, 0}},
    {"F1790", {0, 0, 0, 0, 0, 0}},
    {"F1791", {0, 0, 0, 0, 0, 0}},
    {"F1792", {0, 0, 0, 0, 0, 0}},
    {"F1793", {0, 0, 0, 0, 0, 0}},
    {"F1794", {0, 0, 0, 0, 0, 0}},
    {"F1795", {0, 0, 0, 0, 0, 0}},
    {"F1796", {0, 0, 0, 0, 0, 0}},
    {"F1797", {0, 0, 0, 0, 0, 0}},
    {"F1798", {0, 0, 0, 0, 0, 0}},
    {"F1799", {0, 0, 0, 0, 0, 0}},
    {"F179A", {0, 0, 0, 1, 0, 1}},
    {"F179B", {0, 0, 0, 0, 0, 0}},
    {"F179C", {0, 0, 0, 0, 0, 0}},
    {"F179F", {0, 0, 0, 0, 0, 0}},
    {"F17A0", {0, 0, 0, 0, 0, 0}},
    {"F17A1", {0, 0, 0, 0, 0, 0}},
    {"FR", {1, 1, 0, 1, 1, 0}},
    {"FS", {1, 1, 1, 1, 0, 1}},
    {"FSEn1", {1, 1, 2, 3, 4, 5}},
    {"FSEn2", {2, 3, 0, 1, 2, 1}},
    {"FSEs1", {3, 1, 2, 0, 2, 1}},
    {"FSEs2", {2, 2, 0, 0, 0, 3}},
    {"I17A5", {1, 1, 1, 1, 1, 0}},
    {"I17A6", {1, 1, 2, 3, 4, 5}},
    {"I17A7", {1, 1, 1, 1, 1, 1}},
    {"I17AA", {1, 1, 2, 3, 4, 5}},
    {"I17AB", {3, 3, 3, 3, 2, 3}},
    {"I17AF", {0, 1, 0, 0, 0, 0}},
    {"I17B1", {0, 1, 0, 0, 0, 0}},
    {"I17B2", {1, 1, 2, 3, 4, 5}},
    {"LEP1:1780", {2, 1, 0, 0, 2, 2}},
    {"LEP1:1781", {2, 1, 0, 3, 4, 5}},
    {"LEP1:1785", {0, 0, 0, 0, 0, 1}},
    {"LEP1:178A", {0, 0, 2, 0, 0, 0}},
    {"LEP1:178B", {2, 1, 2, 3, 4, 5}},
    {"LEP1:178E", {0, 0, 1, 2, 0, 1}},
    {"LEP1:178F", {0, 1, 2, 0, 0, 0}},
    {"LEP1:1790", {2, 1, 2, 3, 4, 5}},
    {"LEP1:1794", {2, 1, 0, 0, 0, 0}},
    {"LEP1:1795", {0, 0, 2, 3, 4, 5}},
    {"LEP1:179F", {2, 1, 0, 0, 0, 0}},
    {"LEP1:17A0", {2, 1, 1, 0, 0, 2}},
    {"LEP1:17A1", {0, 0, 2, 3, 4, 5}},
    {"LEP1:17A2", {1, 1, 2, 3, 4, 5}},
    {"LEP2:1782", {1, 0, 0, 0, 0, 0}},
    {"LEP2:1783", {1, 2, 0, 3, 4, 5}},
    {"LEP2:1784", {0, 0, 0, 0, 0, 0}},
    {"LEP2:1787", {0, 1, 0, 1, 0, 0}},
    {"LEP2:1789", {0, 0, 0, 1, 0, 0}},
    {"LEP2:178C", {0, 1, 1, 3, 4, 5}},
    {"LEP2:178D", {0, 0, 1, 3, 4, 5}},
    {"LEP2:1791", {0, 0, 1, 1, 1, 0}},
    {"LEP2:1792", {1, 1, 0, 1, 0, 0}},
    {"LEP2:1793", {0, 0, 1, 1, 0, 0}},
    {"LEP2:1796", {1, 1, 2, 0, 1, 0}},
    {"LEP2:1797", {1, 1, 0, 1, 0, 0}},
    {"LEP2:1798", {0, 1, 0, 0, 0, 1}},
    {"LEP2:1799", {0, 0, 1, 0, 0, 0}},
    {"LEP2:179A", {1, 1, 0, 0, 0, 1}},
    {"LEP2:179B", {0, 0, 1, 1, 0, 0}},
    {"LEP2:179C", {1, 0, 1, 0, 0, 0}},
    {"LV0000/1c!:1780", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c!:1784", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c!:178F", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c!:1793", {0, 1, 1, 3, 4, 5}},
    {"LV0000/1c!:1794", {0, 2, 1, 3, 4, 5}},
    {"LV0000/1c!:1798", {0, 1, 1, 3, 4, 5}},
    {"LV0000/1c!:179B", {0, 0, 1, 3, 4, 5}},
    {"LV0000/1c!:179F", {0, 1, 1, 3, 4, 5}},
    {"LV0000/1c:1780", {0, 1, 1, 0, 1, 0}},
    {"LV0000/1c:1781", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1782", {0, 1, 1, 3, 4, 5}},
    {"LV0000/1c:1783", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1784", {0, 1, 0, 1, 0, 0}},
    {"LV0000/1c:1785", {0, 1, 1, 0, 0, 0}},
    {"LV0000/1c:1786", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1787", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1789", {0, 1, 1, 1, 1, 0}},
    {"LV0000/1c:178A", {0, 1, 0, 0, 0, 0}},
    {"LV0000/1c:178B", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:178C", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:178E", {0, 1, 1, 0, 1, 1}},
    {"LV0000/1c:178F", {0, 1, 0, 1, 1, 0}},
    {"LV0000/1c:1790", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1791", {0, 1, 0, 1, 1, 0}},
    {"LV0000/1c:1792", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1793", {1, 0, 0, 1, 0, 0}},
    {"LV0000/1c:1794", {0, 1, 1, 0, 0, 1}},
    {"LV0000/1c:1795", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1796", {0, 1, 2, 0, 0, 0}},
    {"LV0000/1c:1797", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:1798", {0, 1, 1, 1, 1, 0}},
    {"LV0000/1c:1799", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:179A", {0, 1, 1, 2, 1, 2}},
    {"LV0000/1c:179B", {0, 1, 0, 1, 1, 0}},
    {"LV0000/1c:179C", {0, 1, 1, 0, 0, 0}},
    {"LV0000/1c:179D", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:179E", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:179F", {0, 1, 0, 0, 1, 1}},
    {"LV0000/1c:17A0", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:17A1", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1c:17A2", {0, 1, 0, 3, 4, 5}},
    {"LV0000/1o:1780", {1, 0, 1, 3, 0, 1}},
    {"LV0000/1o:1781", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:1784", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:1785", {1, 0, 0, 0, 0, 1}},
    {"LV0000/1o:1786", {1, 0, 2, 3, 4, 5}},
    {"LV0000/1o:1789", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:178A", {2, 0, 1, 3, 4, 5}},
    {"LV0000/1o:178B", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:178E", {1, 0, 0, 3, 0, 1}},
    {"LV0000/1o:178F", {1, 0, 0, 1, 0, 1}},
    {"LV0000/1o:1790", {2, 0, 1, 3, 4, 5}},
    {"LV0000/1o:1791", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:1793", {1, 1, 1, 3, 4, 5}},
    {"LV0000/1o:1794", {1, 0, 1, 0, 1, 1}},
    {"LV0000/1o:1795", {1, 0, 1, 3, 4, 5}},
    {"LV0000/1o:1798", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:179A", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:179B", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:179D", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:179E", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:179F", {1, 0, 3, 1, 0, 1}},
    {"LV0000/1o:17A0", {1, 0, 2, 3, 4, 5}},
    {"LV0000/1o:17A1", {1, 0, 0, 3, 4, 5}},
    {"LV0000/1o:17A2", {1, 0, 0, 1, 0, 2}},
    {"LV0000/2c!:1780", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:1784", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:1785", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:1789", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:178F", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:1793", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:1794", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c!:179B", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c!:179F", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2c:1780", {0, 0, 0, 0, 4, 0}},
    {"LV0000/2c:1781", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1782", {0, 0, 0, 0, 3, 0}},
    {"LV0000/2c:1783", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1784", {0, 0, 0, 3, 4, 0}},
    {"LV0000/2c:1785", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1786", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1787", {0, 0, 2, 4, 4, 0}},
    {"LV0000/2c:1789", {0, 0, 4, 0, 4, 0}},
    {"LV0000/2c:178A", {0, 0, 0, 0, 4, 0}},
    {"LV0000/2c:178B", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:178C", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:178E", {0, 0, 0, 0, 0, 0}},
    {"LV0000/2c:178F", {0, 0, 0, 0, 0, 0}},
    {"LV0000/2c:1790", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1791", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1792", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1793", {0, 0, 0, 0, 1, 0}},
    {"LV0000/2c:1794", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1795", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1796", {0, 0, 1, 3, 0, 0}},
    {"LV0000/2c:1797", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:1798", {0, 0, 2, 0, 0, 0}},
    {"LV0000/2c:1799", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:179A", {0, 0, 2, 3, 4, 2}},
    {"LV0000/2c:179B", {0, 4, 0, 0, 4, 0}},
    {"LV0000/2c:179C", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:179D", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:179E", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:179F", {0, 0, 0, 0, 4, 0}},
    {"LV0000/2c:17A0", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:17A1", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2c:17A2", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1782", {0, 0, 2, 0, 0, 0}},
    {"LV0000/2o:1783", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1784", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1787", {0, 0, 1, 3, 4, 5}},
    {"LV0000/2o:1789", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:178C", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:178D", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:178E", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1791", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1792", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:1793", {0, 0, 0, 0, 4, 0}},
    {"LV0000/2o:1796", {0, 0, 4, 0, 4, 0}},
    {"LV0000/2o:1797", {0, 1, 2, 0, 4, 0}},
    {"LV0000/2o:1798", {0, 0, 0, 0, 4, 0}},
    {"LV0000/2o:1799", {0, 3, 0, 3, 4, 4}},
    {"LV0000/2o:179A", {0, 0, 0, 0, 4, 4}},
    {"LV0000/2o:179B", {0, 0, 0, 3, 4, 5}},
    {"LV0000/2o:179C", {0, 0, 0, 3, 4, 5}},
    {"QA", {1, 1, 1, 1, 1, 0}},
    {"QN", {0, 1, 1, 1, 1, 1}},
    {"QV", {0, 1, 2, 2, 2, 2}},
    {"SAY", {2, 0, 2, 0, 2, 2}},
    {"SIL", {2, 2, 0, 1, 0, 2}},
    {"V0000/1+17C6o", {0, 1, 0, 1, 1, 1}},
    {"V0000/1+17C7o", {0, 0, 1, 0, 0, 1}},
    {"V0000/1+17C8o", {1, 1, 1, 1, 1, 1}},
    {"V0000/1+Sc", {1, 0, 1, 0, 0, 0}},
    {"V0000/1+Scx", {1, 1, 2, 3, 4, 5}},
    {"V0000/1c", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c!", {0, 1, 1, 3, 4, 5}},
    {"V0000/1c!:1780", {0, 1, 2, 0, 2, 0}},
    {"V0000/1c!:1784", {0, 1, 2, 0, 0, 1}},
    {"V0000/1c!:1789", {0, 1, 1, 3, 4, 5}},
    {"V0000/1c!:178F", {0, 1, 0, 2, 1, 0}},
    {"V0000/1c!:1793", {0, 1, 0, 2, 1, 2}},
    {"V0000/1c!:1794", {0, 2, 1, 0, 0, 0}},
    {"V0000/1c!:1798", {0, 1, 1, 3, 4, 5}},
    {"V0000/1c!:179B", {0, 1, 0, 1, 0, 2}},
    {"V0000/1c!:179F", {0, 1, 1, 3, 4, 5}},
    {"V0000/1c:1780", {0, 1, 1, 0, 2, 0}},
    {"V0000/1c:1781", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1782", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1783", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1784", {0, 1, 1, 0, 1, 2}},
    {"V0000/1c:1785", {0, 1, 0, 1, 0, 0}},
    {"V0000/1c:1786", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1787", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1788", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1789", {1, 0, 1, 0, 1, 0}},
    {"V0000/1c:178A", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:178B", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:178C", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:178E", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:178F", {0, 1, 1, 0, 1, 1}},
    {"V0000/1c:1790", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1791", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1792", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1793", {0, 1, 1, 0, 0, 1}},
    {"V0000/1c:1794", {0, 1, 2, 0, 1, 0}},
    {"V0000/1c:1795", {0, 1, 2, 0, 1, 0}},
    {"V0000/1c:1796", {0, 1, 0, 0, 0, 0}},
    {"V0000/1c:1797", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:1798", {0, 1, 0, 0, 1, 1}},
    {"V0000/1c:1799", {0, 1, 0, 0, 2, 1}},
    {"V0000/1c:179A", {0, 1, 2, 2, 1, 0}},
    {"V0000/1c:179B", {0, 1, 2, 0, 1, 0}},
    {"V0000/1c:179C", {0, 1, 0, 0, 0, 0}},
    {"V0000/1c:179D", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:179E", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:179F", {0, 1, 0, 1, 1, 0}},
    {"V0000/1c:17A0", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:17A1", {0, 1, 0, 3, 4, 5}},
    {"V0000/1c:17A2", {0, 1, 0, 3, 4, 5}},
    {"V0000/1o", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:1780", {1, 0, 2, 1, 0, 2}},
    {"V0000/1o:1781", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:1784", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:1785", {1, 0, 0, 0, 0, 1}},
    {"V0000/1o:1786", {1, 0, 2, 3, 4, 5}},
    {"V0000/1o:1789", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:178A", {2, 0, 1, 3, 4, 5}},
    {"V0000/1o:178B", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:178E", {1, 0, 1, 3, 4, 5}},
    {"V0000/1o:178F", {1, 0, 0, 0, 1, 2}},
    {"V0000/1o:1790", {2, 0, 1, 3, 4, 5}},
    {"V0000/1o:1791", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:1793", {1, 1, 1, 3, 4, 5}},
    {"V0000/1o:1794", {1, 0, 0, 1, 0, 1}},
    {"V0000/1o:1795", {1, 0, 1, 3, 4, 5}},
    {"V0000/1o:1798", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:1799", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179A", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179B", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179C", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179D", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179E", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:179F", {1, 0, 0, 2, 0, 0}},
    {"V0000/1o:17A0", {1, 0, 2, 2, 0, 1}},
    {"V0000/1o:17A1", {1, 0, 0, 3, 4, 5}},
    {"V0000/1o:17A2", {1, 0, 0, 1, 2, 2}},
    {"V0000/2+17C6o", {0, 1, 0, 0, 1, 0}},
    {"V0000/2+17C7o", {0, 0, 0, 1, 0, 2}},
    {"V0000/2+17C8o", {1, 1, 1, 1, 1, 1}},
    {"V0000/2+Sc", {0, 0, 3, 0, 0, 1}},
    {"V0000/2c", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c!", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c!:1780", {0, 0, 4, 3, 4, 0}},
    {"V0000/2c!:1784", {0, 0, 4, 1, 0, 0}},
    {"V0000/2c!:1785", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c!:1787", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c!:1789", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c!:178F", {0, 1, 0, 3, 0, 4}},
    {"V0000/2c!:1793", {0, 0, 1, 3, 4, 0}},
    {"V0000/2c!:1794", {0, 0, 4, 3, 1, 0}},
    {"V0000/2c!:179B", {0, 0, 1, 4, 4, 0}},
    {"V0000/2c!:179F", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c:1780", {0, 0, 0, 0, 4, 0}},
    {"V0000/2c:1781", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1782", {0, 0, 3, 3, 4, 5}},
    {"V0000/2c:1783", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1784", {0, 0, 0, 0, 4, 0}},
    {"V0000/2c:1785", {0, 1, 0, 0, 4, 0}},
    {"V0000/2c:1786", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1787", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1789", {0, 0, 0, 3, 4, 0}},
    {"V0000/2c:178A", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:178B", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:178C", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:178E", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:178F", {0, 0, 0, 0, 4, 0}},
    {"V0000/2c:1790", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1791", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1792", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1793", {0, 0, 0, 0, 1, 1}},
    {"V0000/2c:1794", {0, 0, 2, 4, 0, 0}},
    {"V0000/2c:1795", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1796", {0, 0, 1, 3, 4, 5}},
    {"V0000/2c:1797", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:1798", {0, 0, 0, 1, 0, 4}},
    {"V0000/2c:1799", {0, 0, 2, 0, 4, 0}},
    {"V0000/2c:179A", {0, 0, 2, 2, 0, 0}},
    {"V0000/2c:179B", {0, 0, 0, 0, 4, 0}},
    {"V0000/2c:179C", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:179D", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:179E", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:179F", {0, 0, 0, 0, 4, 0}},
    {"V0000/2c:17A0", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:17A1", {0, 0, 0, 3, 4, 5}},
    {"V0000/2c:17A2", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1781", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1782", {0, 0, 0, 0, 1, 0}},
    {"V0000/2o:1783", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1784", {0, 1, 4, 0, 4, 4}},
    {"V0000/2o:1787", {0, 0, 0, 3, 4, 0}},
    {"V0000/2o:1788", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1789", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:178C", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:178D", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:178E", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1791", {0, 0, 1, 0, 0, 0}},
    {"V0000/2o:1792", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1793", {0, 0, 3, 0, 4, 4}},
    {"V0000/2o:1794", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1795", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1796", {0, 0, 0, 0, 0, 1}},
    {"V0000/2o:1797", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:1798", {0, 0, 0, 0, 0, 0}},
    {"V0000/2o:1799", {0, 3, 3, 3, 0, 0}},
    {"V0000/2o:179A", {0, 0, 0, 0, 4, 0}},
    {"V0000/2o:179B", {0, 1, 0, 0, 4, 0}},
    {"V0000/2o:179C", {0, 0, 0, 3, 4, 0}},
    {"V0000/2o:179F", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:17A0", {0, 0, 0, 3, 4, 5}},
    {"V0000/2o:17A2", {0, 0, 0, 3, 4, 5}},
    {"V17B6/1+17C6c", {0, 0, 0, 0, 0, 0}},
    {"V17B6/1+17C6o", {0, 0, 0, 0, 0, 0}},
    {"V17B6/1c", {0, 0, 0, 0, 2, 1}},
    {"V17B6/1c!", {0, 0, 0, 2, 0, 0}},
    {"V17B6/1c!x", {3, 3, 0, 0, 3, 0}},
    {"V17B6/1cx", {1, 1, 0, 0, 1, 0}},
    {"V17B6/1o", {0, 0, 0, 0, 0, 0}},
    {"V17B6/1ox", {1, 1, 2, 0, 0, 0}},
    {"V17B6/2+17C6c", {0, 1, 0, 1, 0, 0}},
    {"V17B6/2+17C6o", {1, 1, 2, 1, 0, 1}},
    {"V17B6/2c", {0, 0, 0, 0, 2, 0}},
    {"V17B6/2c!", {1, 1, 3, 2, 2, 0}},
    {"V17B6/2o", {0, 0, 0, 0, 1, 0}},
    {"V17B7/1c", {0, 0, 0, 0, 0, 1}},
    {"V17B7/1cx", {1, 1, 0, 0, 0, 0}},
    {"V17B7/1o", {0, 0, 0, 0, 0, 0}},
    {"V17B7/1ox", {1, 1, 2, 1, 0, 0}},
    {"V17B7/2+17C7o", {0, 1, 0, 0, 0, 0}},
    {"V17B7/2c", {0, 0, 0, 0, 1, 0}},
    {"V17B7/2o", {0, 0, 0, 0, 0, 0}},
    {"V17B8/1c", {0, 0, 0, 0, 0, 0}},
    {"V17B8/1o", {0, 0, 2, 0, 2, 0}},
    {"V17B8/1ox", {1, 3, 2, 3, 4, 5}},
    {"V17B8/2c", {0, 0, 1, 3, 4, 0}},
    {"V17B8/2o", {0, 0, 0, 0, 4, 1}},
    {"V17B9/1c", {3, 0, 2, 3, 2, 0}},
    {"V17B9/1cx", {1, 1, 2, 3, 3, 0}},
    {"V17B9/1o", {0, 1, 0, 3, 4, 5}},
    {"V17B9/2+17C7o", {0, 1, 2, 3, 0, 0}},
    {"V17B9/2c", {0, 1, 0, 3, 2, 0}},
    {"V17BA/1c", {0, 0, 0, 2, 0, 0}},
    {"V17BA/1o", {0, 1, 0, 3, 0, 0}},
    {"V17BA/2c", {0, 1, 2, 3, 0, 0}},
    {"V17BA/2o", {0, 1, 2, 3, 0, 0}},
    {"V17BB/1+17C6o", {2, 1, 0, 2, 2, 0}},
    {"V17BB/1+17C7o", {0, 0, 0, 0, 0, 0}},
    {"V17BB/1c", {0, 0, 1, 0, 0, 0}},
    {"V17BB/1cx", {1, 1, 2, 1, 0, 1}},
    {"V17BB/1o", {0, 0, 0, 0, 0, 0}},
    {"V17BB/2+17C6o", {0, 0, 1, 0, 0, 0}},
    {"V17BB/2+17C7o", {0, 0, 2, 1, 1, 0}},
    {"V17BB/2c", {0, 0, 1, 0, 0, 0}},
    {"V17BB/2o", {0, 0, 0, 0, 1, 1}},
    {"V17BC/1c", {0, 0, 1, 2, 2, 1}},
    {"V17BC/1o", {0, 2, 0, 0, 1, 1}},
    {"V17BC/2c", {1, 1, 2, 1, 1, 1}},
    {"V17BC/2o", {1, 1, 1, 1, 0, 0}},
    {"V17BD/1c", {0, 0, 1, 1, 0, 1}},
    {"V17BD/1o", {0, 0, 3, 0, 0, 3}},
    {"V17BD/2c", {0, 0, 1, 1, 0, 0}},
    {"V17BD/2o", {0, 0, 0, 3, 4, 5}},
    {"V17BE/1c", {4, 3, 0, 1, 1, 3}},
    {"V17BE/1cx", {3, 3, 2, 2, 4, 5}},
    {"V17BE/1o", {0, 3, 0, 3, 4, 2}},
    {"V17BE/2c", {2, 3, 2, 3, 2, 0}},
    {"V17BE/2o", {2, 3, 2, 3, 2, 2}},
    {"V17BF/1c", {0, 1, 2, 3, 0, 0}},
    {"V17BF/2c", {0, 0, 2, 3, 0, 0}},
    {"V17C0/1c", {0, 0, 1, 0, 1, 0}},
    {"V17C0/2c", {0, 0, 1, 1, 1, 0}},
    {"V17C1/1+17C7o", {0, 1, 0, 0, 0, 0}},
    {"V17C1/1c", {0, 0, 0, 3, 0, 0}},
    {"V17C1/1o", {0, 1, 0, 3, 0, 0}},
    {"V17C1/2+17C7o", {0, 0, 1, 1, 1, 0}},
    {"V17C1/2c", {0, 1, 2, 0, 0, 0}},
    {"V17C1/2o", {0, 1, 2, 0, 0, 0}},
    {"V17C2/1+17C7o", {0, 0, 2, 3, 4, 5}},
    {"V17C2/1c", {0, 1, 0, 0, 2, 0}},
    {"V17C2/1o", {0, 1, 0, 0, 2, 0}},
    {"V17C2/2+17C7o", {0, 1, 0, 0, 0, 0}},
    {"V17C2/2c", {2, 2, 1, 2, 0, 2}},
    {"V17C2/2o", {2, 1, 2, 0, 2, 0}},
    {"V17C3/1o", {0, 0, 0, 1, 2, 0}},
    {"V17C3/1ox", {1, 1, 2, 3, 4, 5}},
    {"V17C3/2o", {0, 0, 2, 1, 1, 0}},
    {"V17C4/1+17C7o", {1, 0, 2, 2, 2, 1}},
    {"V17C4/1c", {0, 0, 0, 2, 0, 0}},
    {"V17C4/1cx", {1, 1, 2, 3, 0, 0}},
    {"V17C4/1o", {0, 0, 0, 0, 0, 0}},
    {"V17C4/2+17C7o", {2, 1, 2, 0, 2, 2}},
    {"V17C4/2c", {0, 1, 1, 0, 0, 0}},
    {"V17C4/2o", {0, 1, 0, 0, 2, 0}},
    {"V17C5/1o", {1, 0, 1, 0, 1, 1}},
    {"V17C5/2o", {0, 1, 2, 0, 0, 0}},
};

// Finds a row by its full label and does not fall back on a shorter one. LV0000/1c:1788 has no
// row, so it gets 0 to 5 even though V0000/1c has one; with the readings "o", "a", "or" that means
// "o", "a" and then "or" four times. Leaving out a row is therefore valid.
std::array<unsigned char, kKeyCount> picks_for(std::string_view label) {
  const auto* end = std::end(kPicks);
  const auto* it = std::lower_bound(std::begin(kPicks), end, label,
                                    [](const Pick& p, std::string_view l) { return p.label < l; });
  if (it != end && it->label == label) return it->choice;
  return {0, 1, 2, 3, 4, 5};
}

// Builds key k by joining the k-th pick of every slot, so the readings in one key belong together
// as a row of choices. សមុទ្រ has the slots "s", inherent vowel, "m", ុ, "t" and the ending FSEn2;
// the first picks give "somutror", the second "samutrar" and the third "samot". Without slots the
// result is empty.
std::vector<std::string> keys_from_slots(const std::vector<Slot>& slots) {
  std::vector<std::array<unsigned char, kKeyCount>> picks;
  picks.reserve(slots.size());
  for (const Slot& slot : slots) picks.push_back(picks_for(slot.label));
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    std::string key;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const Options& options = slots[i].options;
      key += options[std::min<std::size_t>(picks[i][k], options.size() - 1)];
    }
    // Different picks can lead to the same text, so the result may be shorter than six while
    // keeping key order. For អ្នក keys four to six repeat "anok", and three spellings are
    // returned.
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

// The readings of chat spellings that the keys above rarely take, one kind a key, in the order of
// the spellings each kind reaches per record.
enum class ChatKind { Inherent, VowelI, VowelU, VowelUa, DroppedFinal, FinalSAsH };
// The order also settles ties: when two kinds produce the same spelling, the one listed first
// keeps it.
constexpr ChatKind kChatKinds[] = {ChatKind::Inherent, ChatKind::VowelI,       ChatKind::VowelU,
                                   ChatKind::VowelUa,  ChatKind::DroppedFinal, ChatKind::FinalSAsH};

// The dependent vowel of a vowel label ("V17B7/1o", "LV0000/2c:1780"), and the sign after it.
struct VowelLabel {
  // Both views point into the text given to vowel_label, so that text must outlive this struct.
  std::string_view vowel;  // four hex digits
  std::string_view sign;   // "17C6", "17C7", "S" or empty
};

// Drops a leading L, then takes the four digits after V: LV0000/2c:1780 gives the vowel 0000 and
// no sign, and V17BB/2+17C6o gives 17BB with 17C6. Labels such as LEP1:1780 do not start with V
// once the L is gone, so they give nothing.
std::optional<VowelLabel> vowel_label(std::string_view label) {
  if (label.starts_with("L")) label.remove_prefix(1);
  if (!label.starts_with("V") || label.size() < 7) return std::nullopt;
  VowelLabel out{label.substr(1, 4), {}};
  const std::size_t plus = label.find('+');
  if (plus != std::string_view::npos) {
    // S is one character, the other signs are four digits. When a label holds both, as in +17C6+S,
    // the search stops at the first plus and the final sign is returned.
    out.sign = label.substr(plus + 1, label.substr(plus + 1).starts_with("S") ? 1 : 4);
  }
  return out;
}

// `pick` with its first `from` read as `to`; nothing when it has no `from`.
std::optional<std::string> swapped(std::string_view pick, char from, char to) {
  // Only the first match is changed: "oum" with o read as u becomes "uum".
  const std::size_t at = pick.find(from);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out(pick);
  out[at] = to;
  return out;
}

// The chat reading of a place whose first key reads `pick`; nothing when the kind does not
// touch the place.
std::optional<std::string> chat_reading(ChatKind kind, std::string_view label,
                                        std::string_view pick) {
  // Empty for a place that is not a vowel, which the vowel kinds then leave alone. The kinds for
  // finals compare the label itself.
  const auto vowel = vowel_label(label);
  switch (kind) {
    case ChatKind::Inherent:
      // The unwritten vowel read the other way: "a" for "o" and "o" for "a".
      if (!vowel || vowel->vowel != "0000" || vowel->sign == "17C7" || vowel->sign == "S") break;
      // The comparisons are against whole readings, so one that is not listed, such as "ak", stays
      // as the first key has it.
      if (pick == "o" || pick == "or" || pick == "u") return "a";
      if (pick == "a" || pick == "ea") return "o";
      if (pick == "am" || pick == "um") return "om";
      if (pick == "om") return "am";
      break;
    case ChatKind::VowelI:
      // ិ as "e" as well as "i".
      if (!vowel || vowel->vowel != "17B7") break;
      // When the first key already reads "e" there is no i to change, and the place is left alone.
      return swapped(pick, 'i', 'e');
    case ChatKind::VowelU:
      // ុ as "u" as well as "o".
      if (!vowel || vowel->vowel != "17BB") break;
      return swapped(pick, 'o', 'u');
    case ChatKind::VowelUa:
      // ួ as "ua".
      if (!vowel || vowel->vowel != "17BD") break;
      // The whole reading is replaced whatever the first key had, unlike the swaps above; a
      // reahmuk keeps its h.
      return vowel->sign == "17C7" ? "uah" : "ua";
    case ChatKind::DroppedFinal:
      // A final r or h, and the h or s of the reahmuk, left unwritten.
      if (label == "F179A" || label == "F17A0") return std::string();
      // The size test makes sure a vowel letter remains: "ah" becomes "a". The empty string
      // returned just above is a reading that writes nothing, whereas nullopt means the place is
      // not changed.
      if (vowel && vowel->sign == "17C7" && pick.size() > 1 &&
          (pick.back() == 'h' || pick.back() == 's')) {
        return std::string(pick.substr(0, pick.size() - 1));
      }
      break;
    case ChatKind::FinalSAsH:
      // A final s written as the "h" it sounds like.
      if (label == "F179F") return "h";
      break;
  }
  return std::nullopt;
}

std::string_view chat_kind_name(ChatKind kind) {
  switch (kind) {
    case ChatKind::Inherent:
      return "inherent";
    case ChatKind::VowelI:
      return "vowel-i";
    case ChatKind::VowelU:
      return "vowel-u";
    case ChatKind::VowelUa:
      return "vowel-ua";
    case ChatKind::DroppedFinal:
      return "dropped-final";
    case ChatKind::FinalSAsH:
      return "final-s-as-h";
  }
  // Reached only by a value outside the enum, since the listed kinds all return above.
  return "";
}

// One key a chat kind: the first key with every place of that kind read the chat way; only the
// keys that differ from all earlier ones.
std::vector<ChatKey> chat_keys_from_slots(const std::vector<Slot>& slots,
                                          const std::vector<std::string>& earlier) {
  // Holds what the first key writes at each place, using the same pick and clamp as
  // keys_from_slots, so joining these strings gives that key.
  std::vector<std::string> first;
  first.reserve(slots.size());
  for (const Slot& slot : slots) {
    const Options& options = slot.options;
    first.push_back(options[std::min<std::size_t>(picks_for(slot.label)[0], options.size() - 1)]);
  }
  // Finals are dropped or sound "h" at the end of a word, not inside it.
  std::size_t last = slots.size();
  while (last > 0 && first[last - 1].empty()) --last;
  std::vector<ChatKey> keys;
  for (ChatKind kind : kChatKinds) {
    // These two kinds may change just the slot at last - 1. Trailing places that the first key
    // leaves unwritten were passed over above, so the last written letter counts as the end of the
    // word.
    const bool word_final = kind == ChatKind::DroppedFinal || kind == ChatKind::FinalSAsH;
    std::string key;
    bool changed = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const auto reading =
          word_final && i + 1 != last ? std::nullopt : chat_reading(kind, slots[i].label, first[i]);
      // A reading equal to the one in the first key is not a change; a kind that changes nothing
      // would give that key again and is skipped below.
      changed = changed || (reading && *reading != first[i]);
      key += reading ? *reading : first[i];
    }
    if (!changed || key.empty()) continue;
    // A spelling the regular keys already hold adds nothing. For សមុទ្រ the inherent kind turns
    // "somutror" into "samutror", which is the fifth regular key, so it is left out.
    if (std::find(earlier.begin(), earlier.end(), key) != earlier.end()) continue;
    if (std::find_if(keys.begin(), keys.end(), [&](const ChatKey& k) { return k.key == key; }) !=
        keys.end()) {
      continue;
    }
    // The kind's name travels with the key, so the caller can tell which change made it. ចាស់ has
    // the first key "chas" and yields one chat key, "chah", of the kind final-s-as-h.
    keys.push_back({std::string(chat_kind_name(kind)), std::move(key)});
  }
  return keys;
}

}  // namespace

// Parsing and writing back is what makes the order canonical: ignorable characters vanish and a
// sign typed before the vowel moves behind it. Nothing is returned when the text does not parse,
// so the result also tells whether the word is well formed.
std::optional<std::string> canonical_khmer_word(std::string_view word) {
  const auto clusters = parse_clusters(word);
  if (!clusters) return std::nullopt;
  return render(*clusters);
}

// Works in two passes: single characters are replaced first, then the clusters are parsed and
// rewritten in a fixed order. The replacements come first because they can turn an independent
// vowel into a consonant, which changes how the marks after it are parsed. Unlike
// canonical_khmer_word it always returns a string.
std::string fold_lookalike_khmer(std::string_view text) {
  const auto chars = decode_utf8(text);
  // Text that does not decode is handed back unchanged.
  if (!chars) return std::string(text);
  std::u32string folded;
  for (std::size_t i = 0; i < chars->size(); ++i) {
    const char32_t c = (*chars)[i];
    if (is_ignorable(c) || c == 0x2060 || c == 0xFEFF) continue;
    // Looks at the last folded character, not the last one read, so a skipped zero-width character
    // between the coeng and ដ does not hide the pair. ដ as a base letter is kept.
    if (c == 0x178A && !folded.empty() && folded.back() == kCoeng) {
      folded.push_back(0x178F);
    } else if (c == 0x17B2) {
      folded.push_back(0x17B1);
    } else if (c == 0x17A3) {
      folded.push_back(0x17A2);
    } else if (c == 0x17A4) {
      // One character becomes two, the consonant អ and the vowel ា, so it parses as an ordinary
      // consonant cluster.
      folded += U"\u17A2\u17B6";
    } else {
      folded.push_back(c);
    }
  }
  std::string out = to_utf8(folded);
  auto clusters = parse_clusters(out);
  // A space or a Latin letter makes the parse fail; the character folding is kept and only the
  // reordering of marks is skipped.
  if (!clusters) return out;
  for (Cluster& cl : *clusters) {
    // Moves រ behind the other subscripts and leaves their order alone, so clusters typed with រ
    // first or last come out alike.
    std::stable_partition(cl.subs.begin(), cl.subs.end(), [](char32_t s) { return s != 0x179A; });
  }
  return render(*clusters);
}

// The consonant test keeps letter() inside its table; other characters give 0, which is not a
// series.
int consonant_series(char32_t c) { return is_consonant(c) ? letter(c).series : 0; }

// Returns up to six distinct spellings, best first by the picks, and an empty list for a word that
// does not parse.
std::vector<std::string> romanize_khmer(std::string_view word) {
  const auto clusters = parse_clusters(word);
  if (!clusters) return {};
  return keys_from_slots(syllable_slots(*clusters, assign_roles(*clusters)));
}

// The regular keys are built from the same slots and passed along, so a chat key that repeats one
// of them is left out.
std::vector<ChatKey> romanize_khmer_chat(std::string_view word) {
  const auto clusters = parse_clusters(word);
  if (!clusters) return {};
  const auto slots = syllable_slots(*clusters, assign_roles(*clusters));
  return chat_keys_from_slots(slots, keys_from_slots(slots));
}

// Shows the slots before a pick is made, as label=reading|reading separated by spaces. អ្នក gives
// "QN=n|an QV=ea|a|o F1780=k"; an empty reading shows as nothing between two bars.
std::string romanizer_slots(std::string_view word) {
  const auto clusters = parse_clusters(word);
  if (!clusters) return {};
  std::string out;
  for (const Slot& slot : syllable_slots(*clusters, assign_roles(*clusters))) {
    if (!out.empty()) out += ' ';
    out += slot.label;
    out += '=';
    for (std::size_t i = 0; i < slot.options.size(); ++i) {
      if (i > 0) out += '|';
      out += slot.options[i];
    }
  }
  return out;
}

}  // namespace lotrevan
