/*
 * Checks that check_image refuses an image once a rule of its format, or its match with the source
 * records, is broken. Both tests start from the image the writer makes of sample_input. The first
 * patches bytes in a copy of it; the second leaves the image alone and changes the records. Each
 * looks for a part of the message, to show that the intended check fired.
 */
#include "tools/data/inspect/image_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/data/tests/image_fixture.h"

namespace lotrevan {
namespace {

using namespace lotrevan::testing;

using Image = std::vector<std::byte>;

// The first edge of the root and its child.
std::size_t root_edge(const Image& image, std::size_t e) {
  // Word 0 of node 0, the root, is the index of its first edge. An edge takes 8 bytes, character
  // and then child, so callers add 4 to reach the child.
  return section_offset(image, kComposerEdges) +
         8 * (get_u32(image, field_at(image, kComposerNodes, 0, 16, 0)) + e);
}

// A node that is not terminal, other than the root ("c" of "chhnam").
std::uint32_t inner_node(const Image& image) {
  const std::size_t nodes = section_length(image, kComposerNodes) / 16;
  // Starts at 1 to skip the root. Word 2 of a node is its terminal flag. The 0 returned when
  // nothing matches would name the root, so the sample must hold such a node.
  for (std::uint32_t n = 1; n < nodes; ++n) {
    if (get_u32(image, field_at(image, kComposerNodes, n, 16, 2)) == 0) return n;
  }
  return 0;
}

std::uint32_t terminal_node(const Image& image) {
  const std::size_t nodes = section_length(image, kComposerNodes) / 16;
  for (std::uint32_t n = 1; n < nodes; ++n) {
    if (get_u32(image, field_at(image, kComposerNodes, n, 16, 2)) == 1) return n;
  }
  return 0;
}

// The damage edits a copy in place. It has to reach the check it is named for without tripping an
// earlier one, as one message comes back.
struct ImageCase {
  std::string name;
  std::function<void(Image&)> damage;
  std::string expected;  // a part of the message
};

TEST(ImageCheck, RejectsEachBrokenInvariant) {
  const auto input = sample_input();
  const Image good = write_dictionary_image(input);
  // Unless the undamaged image passes, the failures below prove nothing about the damage.
  ASSERT_TRUE(check_image(good, &input.records));

  // Some values rest on the sample. An entry takes 28 bytes, so a section length of 27 is a
  // partial record. Entry 3 has frequency 10 from the corpus, so 5, its record's own number, is
  // refused. The nine entries have seven distinct keys, as ka occurs three times, and one more
  // terminal flag makes eight.
  const ImageCase cases[] = {
      {"truncated image", [](Image& i) { i.resize(100); },
       "dictionary image is shorter than its header"},
      {"partial record", [](Image& i) { set_u32(i, 12 + 12 * (kEntries - 1) + 8, 27); },
       "dictionary image entries section has partial record"},
      {"key order (1)",
       [](Image& i) {
         // Swaps the key ids of the first two records but not their posting runs, so the order of
         // the keys is the one thing wrong.
         const std::size_t a = field_at(i, kExactKeys, 0, 12, 0);
         const std::size_t b = field_at(i, kExactKeys, 1, 12, 0);
         const std::uint32_t first = get_u32(i, a);
         set_u32(i, a, get_u32(i, b));
         set_u32(i, b, first);
       },
       "exact keys record 1: key \"aaa\" is not above the previous key"},
      {"count order (1)",
       [](Image& i) {
         const std::size_t a = field_at(i, kTagUnigrams, 0, 8, 0);
         const std::size_t b = field_at(i, kTagUnigrams, 1, 8, 0);
         const std::uint32_t first = get_u32(i, a);
         set_u32(i, a, get_u32(i, b));
         set_u32(i, b, first);
       },
       "tag unigrams record 1: key is not above the previous key"},
      {"string id (2)", [](Image& i) { set_u32(i, field_at(i, kAliasKeys, 0, 12, 0), 1000000); },
       "alias keys record 0: dictionary image string id out of range"},
      {"entry id (2)", [](Image& i) { set_u32(i, section_offset(i, kExactPostings), 99); },
       "entry id 99 out of range"},
      {"tag id (2)", [](Image& i) { set_u32(i, field_at(i, kEntries, 0, 28, 5), 1000000); },
       "entry 0: dictionary image string id out of range"},
      {"posting runs (3)", [](Image& i) { set_u32(i, field_at(i, kLegacyRomanKeys, 1, 12, 1), 0); },
       "legacy roman keys record 1: postings run does not follow the previous one"},
      {"postings past the runs (3)",
       [](Image& i) {
         // The last run is the one to shorten: after a shorter earlier run, the next would no
         // longer start where it ends, which is a different error.
         const std::size_t last = section_length(i, kGramKeys) / 12 - 1;
         const std::size_t count = field_at(i, kGramKeys, last, 12, 2);
         set_u32(i, count, get_u32(i, count) - 1);
       },
       "gram keys: postings runs do not end at the end of the postings"},
      {"alias runs (3)", [](Image& i) { set_u32(i, field_at(i, kEntryAliasRefs, 2, 8, 0), 0); },
       "entry 2: alias run does not follow the previous one"},
      {"string refs (4)", [](Image& i) { set_u32(i, field_at(i, kStringRefs, 1, 8, 0), 1); },
       "string 1: does not start where the last ends"},
      {"repeated text (4)",
       [](Image& i) {
         // "\u1781" and "\u1780" differ in their last byte only.
         const std::uint32_t id = string_id(i, "\u1781");
         // U+1781 is E1 9E 81 in UTF-8, so setting the third byte to 80 gives U+1780, which the
         // image already holds. The length stays the same.
         const std::size_t offset = get_u32(i, field_at(i, kStringRefs, id, 8, 0));
         i[section_offset(i, kStringData) + offset + 2] = std::byte{0x80};
       },
       "repeats the text \"\u1780\""},
      {"invalid UTF-8 (4)",
       [](Image& i) {
         const std::uint32_t id = string_id(i, "\u1781");
         const std::size_t offset = get_u32(i, field_at(i, kStringRefs, id, 8, 0));
         i[section_offset(i, kStringData) + offset + 2] = std::byte{0xFF};
       },
       "dictionary image contains invalid UTF-8"},
      {"alias keys (6)",
       [](Image& i) { set_u32(i, section_offset(i, kEntryAliasPostings), string_id(i, "ka")); },
       "alias keys are not the variants of \"chhnam\""},
      {"gram postings (7)",
       [](Image& i) {
         const std::size_t first = get_u32(i, field_at(i, kGramKeys, 0, 12, 1));
         const std::size_t at = section_offset(i, kGramPostings) + 4 * first;
         // Flips between 0 and 1, both valid entry ids, so the range check passes and the
         // comparison of postings has to notice.
         set_u32(i, at, get_u32(i, at) == 0 ? 1 : 0);
       },
       "posting 0 differs"},
      {"trie child (2)", [](Image& i) { set_u32(i, root_edge(i, 0) + 4, 5000); },
       "edge child is not a node"},
      {"trie edge order (2)",
       [](Image& i) {
         // Swaps the characters of two edges but not their children, which stay valid nodes.
         const std::uint32_t c = get_u32(i, root_edge(i, 0));
         set_u32(i, root_edge(i, 0), get_u32(i, root_edge(i, 1)));
         set_u32(i, root_edge(i, 1), c);
       },
       "edges not sorted strictly by character"},
      {"trie root (9)", [](Image& i) { set_u32(i, root_edge(i, 0) + 4, 0); },
       "an edge leads to the root"},
      {"trie terminal flag (9)",
       [](Image& i) { set_u32(i, field_at(i, kComposerNodes, inner_node(i), 16, 2), 1); },
       "composer trie holds 8 keys, the entries 7"},
      {"trie inner frequency (9)",
       [](Image& i) { set_u32(i, field_at(i, kComposerNodes, inner_node(i), 16, 3), 4); },
       "max_frequency on a node that is not terminal"},
      {"trie max frequency (9)",
       [](Image& i) { set_u32(i, field_at(i, kComposerNodes, terminal_node(i), 16, 3), 77); },
       "composer trie: keys or max_frequency differ"},
      {"entry frequency (8)", [](Image& i) { set_u32(i, field_at(i, kEntries, 3, 28, 3), 5); },
       "entry 3: frequency is not its target's"},
  };
  for (const auto& c : cases) {
    Image image = good;
    c.damage(image);
    auto result = check_image(image, &input.records);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.expected), std::string::npos)
        << c.name << ": " << result.error();
  }
}

TEST(ImageCheck, RejectsAnImageOfOtherRecords) {
  const auto input = sample_input();
  const Image image = write_dictionary_image(input);
  struct Case {
    std::string name;
    std::function<void(std::vector<LexiconRecord>&)> change;
    std::string expected;
  };
  // Record 0, the full stop, has no entry, so entry ids run one behind record indices: a change to
  // record 1 shows at entry 0, and the added record 10 lacks entry 9. The frequency 40 is above
  // the 10 the image holds for U+1781.
  const Case cases[] = {
      {"target (5)", [](auto& r) { r[1].target = "\u1783"; }, "entry 0: differs from record 1"},
      {"extra record (5)",
       [](auto& r) {
         r.push_back({"zz", "\u1783", 1, "km"});
       },
       "entry 9: missing for record 10"},
      {"missing record (5)", [](auto& r) { r.pop_back(); }, "more entries than records"},
      {"frequency (8)", [](auto& r) { r[4].frequency = 40; }, "legacy target frequencies"},
      {"dropped key (legacy)", [](auto& r) { r[0].key = "!"; }, "legacy roman keys"},
  };
  for (const auto& c : cases) {
    auto records = input.records;
    c.change(records);
    auto result = check_image(image, &records);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.expected), std::string::npos)
        << c.name << ": " << result.error();
  }
}

}  // namespace
}  // namespace lotrevan
