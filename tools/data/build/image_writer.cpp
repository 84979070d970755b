/*
 * Builds the dictionary image: it derives entries, search indexes, count lists and a key trie from
 * the records and corpus counts, and lays them out as numbered sections behind a header. Texts are
 * stored once in a shared string table, and the other sections, apart from the trie, refer to them
 * by id. Ids are handed out on first use, so the order in which texts are interned is part of the
 * output. The string table is therefore written after the last section that can add a text, and
 * the header after all sections, when their sizes are known. Hash maps are used freely, but their
 * iteration order must not reach the bytes.
 */
#include "tools/data/build/image_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/dictionary_image.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/image_words.h"

namespace lotrevan {

namespace {

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967295 + 2 gives
// 1, which is below 4294967295, so the maximum is returned.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// The string table: each distinct text once, ids in first-use order.
class StringTable {
 public:
  // The id is the text's position in `texts_`. A text already known keeps its old id, so interning
  // it again changes nothing.
  std::uint32_t id(std::string_view text) {
    auto [it, inserted] = ids_.try_emplace(std::string(text), 0);
    if (inserted) {
      it->second = static_cast<std::uint32_t>(texts_.size());
      texts_.push_back(&it->first);
    }
    return it->second;
  }

  // Each reference is an offset into `data` and a byte length, so `data` must start out empty.
  // "ka" followed by "kha" gives (0, 2) and (2, 3). No terminators are stored.
  void write(std::vector<std::byte>& refs, std::vector<std::byte>& data) const {
    refs.reserve(texts_.size() * kStringRefBytes);
    for (const std::string* text : texts_) {
      append_string_ref(refs, {static_cast<std::uint32_t>(data.size()),
                               static_cast<std::uint32_t>(text->size())});
      const auto* bytes = reinterpret_cast<const std::byte*>(text->data());
      data.insert(data.end(), bytes, bytes + text->size());
    }
  }

 private:
  // Node-based map: the pointers in texts_ stay valid as it grows.
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<const std::string*> texts_;
};

// Keys with their postings, written as a key section and its postings section in text order.
using PostingMap = std::unordered_map<std::string, std::vector<std::uint32_t>>;

// Hash order is unspecified, so pointers to the items are sorted instead. Keys are distinct, which
// leaves no ties, and the pointers hold as long as the map keeps its items.
std::vector<const PostingMap::value_type*> sorted_items(const PostingMap& map) {
  std::vector<const PostingMap::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::sort(items.begin(), items.end(),
            [](const auto* a, const auto* b) { return text_less(a->first, b->first); });
  return items;
}

// A key record holds the key's string id, the position of its first posting and the number of
// postings. With two postings for "a" and three for "b", the records are (a, 0, 2) and (b, 2, 3).
// Positions count from zero, so both output sections must be empty on entry. Keys not yet interned
// get their ids here, in sorted order.
void write_key_index(const PostingMap& map, StringTable& strings, std::vector<std::byte>& keys,
                     std::vector<std::byte>& postings) {
  std::uint32_t first = 0;
  for (const auto* item : sorted_items(map)) {
    append_key_record(
        keys, {strings.id(item->first), first, static_cast<std::uint32_t>(item->second.size())});
    for (std::uint32_t value : item->second) append_posting(postings, value);
    first += static_cast<std::uint32_t>(item->second.size());
  }
}

// Records come out in the order of `counts`; callers pass merged lists, so that order is sorted
// and without repeats.
void write_counts(const std::vector<CountEntry>& counts, StringTable& strings,
                  std::vector<std::byte>& out) {
  for (const auto& entry : counts) {
    append_count_record(out, {strings.id(entry.key), entry.count});
  }
}

void write_pair_counts(const std::vector<PairCountEntry>& counts, StringTable& strings,
                       std::vector<std::byte>& out) {
  for (const auto& entry : counts) {
    // Braced initializers are evaluated left to right, so a new first text gets its id before a
    // new second one.
    append_pair_record(out, {strings.id(entry.first), strings.id(entry.second), entry.count});
  }
}

// The composer trie of the distinct normalized keys.
struct TrieNode {
  std::vector<std::pair<char32_t, std::uint32_t>> edges;  // kept sorted by character
  bool terminal = false;
  std::uint32_t max_frequency = 0;
};

// Inserts the keys one character at a time, then numbers the nodes afresh and writes them with
// their edges. `key_frequency` is walked in hash order, so the node indexes of the first phase are
// temporary.
void write_trie(const std::unordered_map<std::string, std::uint32_t>& key_frequency,
                std::vector<std::byte>& nodes_out, std::vector<std::byte>& edges_out) {
  std::vector<TrieNode> nodes(1);
  for (const auto& [key, frequency] : key_frequency) {
    std::uint32_t node = 0;
    for (char32_t c : to_u32(key)) {
      auto& edges = nodes[node].edges;
      auto it = std::lower_bound(edges.begin(), edges.end(), c,
                                 [](const auto& edge, char32_t ch) { return edge.first < ch; });
      if (it != edges.end() && it->first == c) {
        node = it->second;
        continue;
      }
      const auto child = static_cast<std::uint32_t>(nodes.size());
      // The edge has to go in before the node vector grows: `edges` refers into `nodes`, and a
      // reallocation would leave it dangling.
      edges.insert(it, {c, child});
      nodes.emplace_back();
      node = child;
    }
    nodes[node].terminal = true;
    // Plain assignment is enough, because the map holds each key once and so no two keys end at
    // the same node.
    nodes[node].max_frequency = frequency;
  }
  // Number the nodes breadth-first so that the ids do not depend on insertion order.
  std::vector<std::uint32_t> order{0};
  std::vector<std::uint32_t> new_id(nodes.size(), 0);
  // `order` grows while it is walked, so this loop goes by index. Each node but the root has one
  // parent and is queued once. For the keys "ab" and "b" the ids are root 0, "a" 1, "b" 2 and "ab"
  // 3, whichever key was inserted first.
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& edge : nodes[order[i]].edges) {
      new_id[edge.second] = static_cast<std::uint32_t>(order.size());
      order.push_back(edge.second);
    }
  }
  std::uint32_t first_edge = 0;
  // Nodes are written in their new order and their edges in the same pass, so a node's edges lie
  // together from `first_edge`. In the example above the root has edges 0 and 1, "a" has edge 2,
  // and "b" has none.
  for (std::uint32_t old : order) {
    const TrieNode& node = nodes[old];
    append_trie_node(nodes_out, {first_edge, static_cast<std::uint32_t>(node.edges.size()),
                                 node.terminal ? 1u : 0u, node.terminal ? node.max_frequency : 0});
    for (const auto& [c, child] : node.edges) {
      append_trie_edge(edges_out, {static_cast<std::uint32_t>(c), new_id[child]});
    }
    first_edge += static_cast<std::uint32_t>(node.edges.size());
  }
}

}  // namespace

// Sorting puts equal keys side by side, so comparing with the last merged entry finds the repeats:
// b:1, a:2, b:3 becomes a:2, b:4.
std::vector<CountEntry> merge_counts(std::vector<CountEntry> counts) {
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return text_less(a.key, b.key); });
  std::vector<CountEntry> merged;
  for (auto& entry : counts) {
    if (!merged.empty() && merged.back().key == entry.key) {
      merged.back().count = saturating_add(merged.back().count, entry.count);
    } else {
      merged.push_back(std::move(entry));
    }
  }
  return merged;
}

std::vector<PairCountEntry> merge_pair_counts(std::vector<PairCountEntry> counts) {
  // The first text decides, and the second only breaks ties, so equal pairs become neighbours.
  auto less = [](const PairCountEntry& a, const PairCountEntry& b) {
    const int first = compare_text(a.first, b.first);
    return first != 0 ? first < 0 : text_less(a.second, b.second);
  };
  std::stable_sort(counts.begin(), counts.end(), less);
  std::vector<PairCountEntry> merged;
  for (auto& entry : counts) {
    if (!merged.empty() && merged.back().first == entry.first &&
        merged.back().second == entry.second) {
      merged.back().count = saturating_add(merged.back().count, entry.count);
    } else {
      merged.push_back(std::move(entry));
    }
  }
  return merged;
}

// Works in phases that depend on each other: merge counts, normalize keys, settle target
// frequencies, intern the large key sets, write entries and indexes, write counts and trie, then
// the string table and the header. Moving a step that calls `strings.id` can change ids and so the
// bytes of the image.
std::vector<std::byte> write_dictionary_image(const ImageInput& input) {
  const auto& records = input.records;
  const auto corpus_words = merge_counts(input.corpus_word_unigrams);
  const auto corpus_pairs = merge_pair_counts(input.corpus_word_bigrams);
  const auto surfaces = merge_counts(input.corpus_surface_unigrams);
  const auto tags = merge_counts(input.tag_unigrams);
  const auto tag_pairs = merge_pair_counts(input.tag_bigrams);

  // Runs parallel to `records`. It must not be resized later, since `variants_of` keeps views into
  // these strings.
  std::vector<std::string> normalized(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) normalized[i] = normalize_roman(records[i].key);

  // Legacy target frequency: the largest of the record frequencies and the two corpus counts.
  std::unordered_map<std::string, std::uint32_t> target_frequency;
  for (const auto& record : records) {
    auto& value = target_frequency[record.target];
    value = std::max({value, record.frequency, 1u});
  }
  // Corpus counts can raise a target that some record has, but never add one. A target with record
  // frequency 3, word count 10 and surface count 7 ends at 10.
  auto raise = [&](const std::vector<CountEntry>& counts) {
    for (const auto& entry : counts) {
      auto it = target_frequency.find(entry.key);
      if (it != target_frequency.end()) it->second = std::max(it->second, entry.count);
    }
  };
  raise(corpus_words);
  raise(surfaces);

  std::array<std::vector<std::byte>, kSectionCount> out;
  // Section numbers start at 1, array positions at 0.
  auto section = [&](std::uint32_t k) -> std::vector<std::byte>& { return out[k - 1]; };
  StringTable strings;

  // The variants of each distinct normalized key; the first is the key itself.
  std::unordered_map<std::string_view, std::vector<std::string>> variants_of;
  for (const std::string& key : normalized) {
    if (!key.empty() && !variants_of.contains(key)) variants_of.emplace(key, roman_variants(key));
  }
  // Lookups binary-search a key section and resolve each probed key through the string table;
  // giving the keys of the big sections ids (and so text bytes) in their own order keeps the
  // last probes of a search on neighbouring cache lines.
  auto intern_sorted = [&](std::vector<std::string_view> texts) {
    // Sorting also removes the hash order in which the aliases were collected, and `unique` needs
    // equal texts to be neighbours.
    std::sort(texts.begin(), texts.end(), text_less);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    for (std::string_view text : texts) strings.id(text);
  };
  {
    std::vector<std::string_view> aliases, keys, spelled, targets;
    for (const auto& [key, variants] : variants_of) {
      // Starts at 1, since variant 0 is the key itself.
      for (std::size_t v = 1; v < variants.size(); ++v) aliases.push_back(variants[v]);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      keys.push_back(normalized[i]);
      spelled.push_back(records[i].key);
      targets.push_back(records[i].target);
    }
    // The order of these four calls counts: a text in two of the sets keeps the id from the
    // earlier call.
    intern_sorted(std::move(aliases));
    intern_sorted(std::move(keys));
    intern_sorted(std::move(spelled));
    intern_sorted(std::move(targets));
  }

  // Entries, their exact, alias and gram keys, and the trie's keys.
  PostingMap exact, alias, grams;
  std::unordered_map<std::string, std::uint32_t> key_frequency;
  std::uint32_t alias_first = 0;
  std::uint32_t entry_id = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const std::string& key = normalized[i];
    // Records whose key normalizes to nothing get no entry, and `entry_id` does not advance. If
    // the second of three records is such a one, the third becomes entry 1, so entry ids and
    // record positions can differ.
    if (key.empty()) continue;
    const auto tag_it = input.entry_tags.find(record.target);
    // Declared outside the conditional so that the reference below stays bound to a living object.
    const EntryTags no_tags;
    const EntryTags& entry_tags = tag_it == input.entry_tags.end() ? no_tags : tag_it->second;
    EntryRecord entry;
    entry.target = strings.id(record.target);
    entry.canonical_roman = strings.id(record.key);
    entry.normalized_key = strings.id(key);
    // The entry carries the frequency of its target across all records and the corpus, not just
    // that of its own record.
    entry.frequency = target_frequency[record.target];
    entry.frequency_lang = strings.id(record.tag);
    entry.first_tag = entry_tags.first_tag ? strings.id(*entry_tags.first_tag) : kNoneStringId;
    entry.last_tag = entry_tags.last_tag ? strings.id(*entry_tags.last_tag) : kNoneStringId;
    append_entry_record(section(kEntries), entry);

    exact[key].push_back(entry_id);
    auto& frequency = key_frequency[key];
    // The trie's value is the largest record frequency under this key; corpus counts play no part
    // in it.
    frequency = std::max(frequency, record.frequency);

    const auto& variants = variants_of.at(key);
    // Repeated windows are kept: "kaka" yields "ka", "ak", "ka", so the entry is posted twice
    // under "ka".
    for (const auto& window : key_windows(key)) grams[std::string(window)].push_back(entry_id);
    // The test for empty keeps the subtraction from wrapping below zero.
    const auto alias_count = static_cast<std::uint32_t>(variants.empty() ? 0 : variants.size() - 1);
    // One reference is written per entry, so the entry id indexes this section as well. Entries
    // with 2, 0 and 3 aliases get (0, 2), (2, 0) and (2, 3).
    append_alias_ref(section(kEntryAliasRefs), {alias_first, alias_count});
    alias_first += alias_count;
    for (std::size_t v = 1; v < variants.size(); ++v) {
      append_posting(section(kEntryAliasPostings), strings.id(variants[v]));
      alias[variants[v]].push_back(entry_id);
      for (const auto& window : key_windows(variants[v])) {
        grams[std::string(window)].push_back(entry_id);
      }
    }
    ++entry_id;
  }
  // Entries were visited in id order, so each posting list in these three indexes already ascends.
  write_key_index(exact, strings, section(kExactKeys), section(kExactPostings));
  write_key_index(alias, strings, section(kAliasKeys), section(kAliasPostings));
  write_key_index(grams, strings, section(kGramKeys), section(kGramPostings));

  // The four legacy indexes over every record, the empty normalized key included.
  PostingMap roman_targets, normalized_targets, target_keys;
  std::unordered_map<std::string, std::vector<std::string>> prefix_keys;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Postings in these indexes are string ids, not entry ids, since a record with an empty
    // normalized key has no entry to point at.
    const std::uint32_t target = strings.id(records[i].target);
    roman_targets[records[i].key].push_back(target);
    normalized_targets[normalized[i]].push_back(target);
    target_keys[records[i].target].push_back(strings.id(normalized[i]));
  }
  // Frequency descending, then text order; stable, so repeats keep their places.
  std::unordered_map<std::uint32_t, std::uint32_t> frequency_by_id;
  // The views point at keys of `target_frequency`, which gains and loses nothing from here on.
  std::unordered_map<std::uint32_t, std::string_view> text_by_id;
  for (const auto& [target, frequency] : target_frequency) {
    const std::uint32_t id = strings.id(target);
    frequency_by_id[id] = frequency;
    text_by_id[id] = target;
  }
  // Targets x, y and a with frequencies 5, 9 and 5 come out as y, a, x. The lists of `target_keys`
  // are not ranked and stay in record order.
  auto rank_targets = [&](PostingMap& map) {
    for (auto& [key, ids] : map) {
      std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t fa = frequency_by_id[a];
        const std::uint32_t fb = frequency_by_id[b];
        if (fa != fb) return fa > fb;
        return text_less(text_by_id[a], text_by_id[b]);
      });
    }
  };
  rank_targets(roman_targets);
  rank_targets(normalized_targets);
  write_key_index(roman_targets, strings, section(kLegacyRomanKeys), section(kLegacyRomanPostings));
  write_key_index(normalized_targets, strings, section(kLegacyNormalizedKeys),
                  section(kLegacyNormalizedPostings));
  write_key_index(target_keys, strings, section(kLegacyTargetKeys), section(kLegacyTargetPostings));

  for (const auto& [key, targets] : roman_targets) {
    const std::string form = normalize_roman(key);
    std::string_view previous;
    // A prefix that has stopped growing means the form is used up. "ka" gives "k" and "ka", and
    // the third round ends the loop, so the key is listed once per prefix.
    for (std::size_t chars = 1; chars <= 3; ++chars) {
      const std::string_view prefix = char_slice(form, 0, chars);
      if (prefix.empty() || prefix.size() == previous.size()) break;
      prefix_keys[std::string(prefix)].push_back(key);
      previous = prefix;
    }
  }
  PostingMap prefixes;
  for (auto& [prefix, keys] : prefix_keys) {
    // Shorter keys come first, measured in bytes; text order settles equal lengths and removes the
    // hash order of `roman_targets`.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      if (a.size() != b.size()) return a.size() < b.size();
      return text_less(a, b);
    });
    auto& ids = prefixes[prefix];
    ids.reserve(keys.size());
    // These keys were all interned above as record keys, so walking `prefix_keys` in hash order
    // creates no new ids.
    for (const auto& key : keys) ids.push_back(strings.id(key));
  }
  write_key_index(prefixes, strings, section(kLegacyPrefixKeys), section(kLegacyPrefixPostings));

  std::vector<CountEntry> frequencies;
  frequencies.reserve(target_frequency.size());
  for (const auto& [target, frequency] : target_frequency)
    frequencies.push_back({target, frequency});
  // The targets are distinct already; merging serves here only to sort them.
  write_counts(merge_counts(std::move(frequencies)), strings, section(kLegacyTargetFrequencies));

  // Words of the targets, split at white space.
  std::vector<CountEntry> words;
  std::vector<PairCountEntry> pairs;
  for (const auto& record : records) {
    const auto split = target_words(record.target);
    // Pairs are formed within one target and never across two records. "a b a" adds a twice, b
    // once, and the pairs (a, b) and (b, a).
    for (std::size_t w = 0; w < split.size(); ++w) {
      words.push_back({std::string(split[w]), 1});
      if (w > 0) pairs.push_back({std::string(split[w - 1]), std::string(split[w]), 1});
    }
  }
  write_counts(merge_counts(std::move(words)), strings, section(kWordUnigrams));
  write_pair_counts(merge_pair_counts(std::move(pairs)), strings, section(kWordBigrams));
  write_counts(corpus_words, strings, section(kCorpusWordUnigrams));
  write_pair_counts(corpus_pairs, strings, section(kCorpusWordBigrams));
  write_counts(surfaces, strings, section(kCorpusSurfaceUnigrams));
  write_counts(tags, strings, section(kTagUnigrams));
  write_pair_counts(tag_pairs, strings, section(kTagBigrams));

  write_trie(key_frequency, section(kComposerNodes), section(kComposerEdges));
  // Has to follow the last call that may intern a text, or ids already written would have no entry
  // in the table.
  strings.write(section(kStringRefs), section(kStringData));

  std::vector<std::byte> image;
  std::size_t total = kImageHeaderBytes;
  for (const auto& bytes : out) total += bytes.size();
  image.reserve(total);
  for (char c : kImageMagic) image.push_back(static_cast<std::byte>(c));
  append_u32_le(image, kImageVersion);
  append_u32_le(image, kSectionCount);
  // Offsets count from the start of the image, so the header constant must equal the magic, the
  // two numbers and the table of 12 bytes per section.
  std::uint32_t offset = static_cast<std::uint32_t>(kImageHeaderBytes);
  for (std::uint32_t k = 1; k <= kSectionCount; ++k) {
    append_u32_le(image, k);
    append_u32_le(image, offset);
    append_u32_le(image, static_cast<std::uint32_t>(out[k - 1].size()));
    // Sections follow one another without padding. Sizes 10, 0 and 6 give offsets of 0, 10 and 10
    // past the header, so an empty section shares its offset with the next one.
    offset += static_cast<std::uint32_t>(out[k - 1].size());
  }
  for (const auto& bytes : out) image.insert(image.end(), bytes.begin(), bytes.end());
  return image;
}

}  // namespace lotrevan
