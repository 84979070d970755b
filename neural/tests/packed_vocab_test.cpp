/*
 * Builds small vocabularies with the helpers of vocab_writer.h, turns them into bytes, and checks
 * what PackedVocab accepts, refuses and finds. The tests mostly go through from_bytes and then
 * query with contains or child; damage is made on a RawVocab before its bytes are written, or on
 * the bytes themselves. The last test takes the route through a file instead, with
 * load_packed_vocab, to cover read errors and their text.
 */
#include "neural/src/packed_vocab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "neural/tests/vocab_writer.h"

namespace lotrevan {
namespace {

using testing::RawVocab;
using testing::trie_of;

// The words share prefixes and include multi-byte UTF-8, so lookups must follow bytes rather than
// characters and must tell a finished word from a path that merely passes through.
TEST(PackedVocab, StoresExactlyTheWordsOfItsTrie) {
  const std::vector<std::string> words = {"ក", "កក", "ខ្មែរ", "ab"};
  auto vocab = PackedVocab::from_bytes(trie_of(words).bytes());
  ASSERT_TRUE(vocab) << vocab.error().display();
  for (const auto& w : words) EXPECT_TRUE(vocab->contains(w)) << w;
  // "a" and "ខ្មែ" are proper prefixes of stored words, "abc" runs past one, and "b" occurs only
  // as a second letter. The empty text is absent because the root carries no word flag here.
  for (const std::string w : {"", "a", "abc", "ខ្មែ", "b"}) EXPECT_FALSE(vocab->contains(w)) << w;

  // Child lookup by binary search, over a node with many edges.
  std::vector<std::string> letters;
  // Only odd byte values become words, so the root gets 128 edges with a gap beside each one.
  // Labels from 128 up also show that bytes are ordered as unsigned values.
  for (int c = 1; c < 256; c += 2) letters.push_back(std::string(1, static_cast<char>(c)));
  auto wide = PackedVocab::from_bytes(trie_of(letters).bytes());
  ASSERT_TRUE(wide);
  for (int c = 0; c < 256; ++c) {
    // child gives two layers: the outer result says whether the lookup itself worked, and the
    // inner optional says whether an edge with that label exists. A missing edge is therefore not
    // an error.
    auto child = wide->child(0, static_cast<std::uint8_t>(c));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->has_value(), c % 2 == 1) << c;
  }
}

TEST(PackedVocab, SmallestFilesAreValid) {
  RawVocab root;
  root.nodes.push_back({});
  auto empty = PackedVocab::from_bytes(root.bytes());
  ASSERT_TRUE(empty);
  // A header of 16 bytes plus one node of 8 bytes, with no edges.
  EXPECT_EQ(root.bytes().size(), 24u);
  EXPECT_FALSE(empty->contains(""));
  // Flag 1 on a node marks the end of a word. On the root that word is the empty text.
  root.nodes[0].flags = 1;
  auto only_empty_word = PackedVocab::from_bytes(root.bytes());
  ASSERT_TRUE(only_empty_word);
  EXPECT_TRUE(only_empty_word->contains(""));
  EXPECT_FALSE(only_empty_word->contains("a"));
}

TEST(PackedVocab, DamagedFilesGiveTheirMessage) {
  struct Case {
    const char* what;
    std::function<std::vector<std::byte>()> bytes;
    const char* message;
  };
  const auto base = [] { return trie_of({"ab", "ac", "b", "bcd", "e", "fg", "h"}); };
  // Each case gets a fresh copy of the base vocabulary. The returned closure captures by value, so
  // it still holds base and change when the loop at the end of the test runs it.
  const auto damaged = [&](std::function<void(RawVocab&)> change) {
    return [=] {
      RawVocab v = base();
      change(v);
      return v.bytes();
    };
  };
  const Case cases[] = {
      {"empty file", [] { return std::vector<std::byte>(); }, "packed vocab header is truncated"},
      {"15 bytes starting with the magic",
       [&] {
         auto b = base().bytes();
         b.resize(15);
         return b;
       },
       "packed vocab header is truncated"},
      {"wrong magic",
       [&] {
         auto b = base().bytes();
         // The length is unchanged, so only the magic can be at fault.
         b[6] = std::byte{'2'};
         return b;
       },
       "invalid packed vocab magic"},
      {"no root node, length right", damaged([](RawVocab& v) {
         // Edges go along with the nodes, so that the stated counts still agree with the length
         // and the root check is the one that answers.
         v.nodes.clear();
         v.edges.clear();
       }),
       "packed vocab has no root node"},
      {"one byte too many",
       [&] {
         auto b = base().bytes();
         b.push_back(std::byte{0});
         return b;
       },
       "packed vocab length mismatch"},
      {"one byte too few",
       [&] {
         auto b = base().bytes();
         b.pop_back();
         return b;
       },
       "packed vocab length mismatch"},
      // Counts whose 32-bit products would wrap must not pass as a short file.
      {"counts that wrap 32 bits", damaged([](RawVocab& v) {
         v.nodes.clear();
         v.edges.clear();
         v.node_count = 0x20000000;  // 8n = 2^32: 16 bytes if the sum wrapped
       }),
       "packed vocab length mismatch"},
      {"edge range past the table, before the bad flags", damaged([](RawVocab& v) {
         // Both faults sit on the same node. The expected message fixes the order of the checks:
         // edge range first, flags after.
         v.nodes[2].edge_count = 200;
         v.nodes[2].flags = 4;
       }),
       "packed vocab edge range is out of bounds"},
      {"first edge near 2^32", damaged([](RawVocab& v) {
         // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end of range.
         v.nodes[1].first_edge = 0xFFFFFFFF;
         v.nodes[1].edge_count = 2;
       }),
       "packed vocab edge range is out of bounds"},
      {"flags 2 on node 7", damaged([](RawVocab& v) { v.nodes[7].flags = 2; }),
       "packed vocab node 7 has invalid flags"},
      {"child equal to the node count",
       damaged([](RawVocab& v) { v.edges[3].child = static_cast<std::uint32_t>(v.nodes.size()); }),
       "packed vocab edge child is out of range"},
      {"two edges of one node with one label", damaged([](RawVocab& v) {
         // Labels within a node must rise strictly, because equal labels would make the binary
         // search ambiguous.
         v.edges[v.nodes[0].first_edge + 1].label = v.edges[v.nodes[0].first_edge].label;
       }),
       "packed vocab node edges are not sorted"},
      {"labels decreasing", damaged([](RawVocab& v) {
         std::swap(v.edges[v.nodes[0].first_edge], v.edges[v.nodes[0].first_edge + 1]);
       }),
       "packed vocab node edges are not sorted"},
  };
  for (const auto& c : cases) {
    auto vocab = PackedVocab::from_bytes(c.bytes());
    ASSERT_FALSE(vocab) << c.what;
    // The whole chain is compared, so no extra context may be wrapped around the message.
    EXPECT_EQ(vocab.error().chain, std::vector<std::string>{c.message}) << c.what;
  }
}

TEST(PackedVocab, AcceptsWhatIsNotChecked) {
  // Edges back to the root, shared children and one label under two nodes.
  RawVocab v = trie_of({"ab", "ba"});
  // Children are checked for range but not for shape, so a successful load does not promise a
  // tree. Code that walks the edges needs its own bound on depth.
  v.edges.back().child = 0;
  v.edges[0].child = v.edges[1].child;
  EXPECT_TRUE(PackedVocab::from_bytes(v.bytes()));
}

TEST(PackedVocab, ReadFailureNamesThePath) {
  auto vocab = load_packed_vocab("/nonexistent/dir/\"v\".bin");
  ASSERT_FALSE(vocab);
  EXPECT_EQ(vocab.error().alternate(),
            "reading packed vocab \"/nonexistent/dir/\\\"v\\\".bin\": No such file or directory "
            "(os error 2)");

  const auto path = std::filesystem::temp_directory_path() / "lotrevan_vocab_test.bin";
  {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the file is loaded.
    const auto bytes = trie_of({"ab"}).bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  auto loaded = load_packed_vocab(path.string());
  // Removed before the assertion, which would otherwise leave the file behind when it ends the
  // test early.
  std::filesystem::remove(path);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->contains("ab"));
}

}  // namespace
}  // namespace lotrevan
