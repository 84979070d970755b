#pragma once

// Test-only writer of packed vocabulary files: a trie of words laid out
// breadth-first, whose records tests may damage before writing the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan::testing {

struct RawVocab {
  struct Node {
    std::uint32_t first_edge = 0;
    std::uint16_t edge_count = 0;
    std::uint16_t flags = 0;
  };
  struct Edge {
    std::uint8_t label = 0;
    std::uint32_t child = 0;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  // Counts written in the header when they should differ from the tables.
  std::optional<std::uint32_t> node_count;
  std::optional<std::uint32_t> edge_count;

  std::vector<std::byte> bytes() const {
    std::vector<std::byte> out;
    auto put = [&](std::uint64_t value, int size) {
      for (int i = 0; i < size; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
    };
    for (const char c : std::string_view("LRVTRI1\0", 8)) out.push_back(static_cast<std::byte>(c));
    put(node_count.value_or(static_cast<std::uint32_t>(nodes.size())), 4);
    put(edge_count.value_or(static_cast<std::uint32_t>(edges.size())), 4);
    for (const auto& n : nodes) {
      put(n.first_edge, 4);
      put(n.edge_count, 2);
      put(n.flags, 2);
    }
    for (const auto& e : edges) {
      put(e.label, 1);
      put(e.child, 4);
    }
    return out;
  }
};

// The trie of the given words (bytes of their UTF-8), nodes breadth-first from
// the root, each node's edges sorted by label.
inline RawVocab trie_of(const std::vector<std::string>& words) {
  struct Building {
    std::map<std::uint8_t, std::size_t> children;
    bool word = false;
  };
  std::vector<Building> tree(1);
  for (const auto& w : words) {
    std::size_t at = 0;
    for (const char c : w) {
      const auto b = static_cast<std::uint8_t>(c);
      auto it = tree[at].children.find(b);
      if (it == tree[at].children.end()) {
        tree.push_back({});
        it = tree[at].children.emplace(b, tree.size() - 1).first;
      }
      at = it->second;
    }
    tree[at].word = true;
  }
  // Breadth-first numbering.
  std::vector<std::size_t> order{0};
  std::vector<std::uint32_t> number(tree.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& [label, child] : tree[order[i]].children) {
      number[child] = static_cast<std::uint32_t>(order.size());
      order.push_back(child);
    }
  }
  RawVocab vocab;
  for (const std::size_t t : order) {
    RawVocab::Node node;
    node.first_edge = static_cast<std::uint32_t>(vocab.edges.size());
    node.edge_count = static_cast<std::uint16_t>(tree[t].children.size());
    node.flags = tree[t].word ? 1 : 0;
    vocab.nodes.push_back(node);
    for (const auto& [label, child] : tree[t].children) {
      vocab.edges.push_back({label, number[child]});
    }
  }
  return vocab;
}

// `count` Khmer-looking words of 2 to 6 letters from the consonant block, the same words on
// every run: vocabularies of a chosen size for benchmarks.
inline std::vector<std::string> synthetic_khmer_words(std::size_t count) {
  std::vector<std::string> words;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const int letters = 2 + static_cast<int>((state >> 33) % 5);
    for (int k = 0; k < letters; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const char32_t c = 0x1780 + static_cast<char32_t>((state >> 40) % 0x33);
      w += static_cast<char>(0xE0 | (c >> 12));
      w += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      w += static_cast<char>(0x80 | (c & 0x3F));
    }
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace lotrevan::testing
