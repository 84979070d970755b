/*
 * Verifies a dictionary image by working out what its sections must hold and comparing, stopping
 * at the first difference with a text that names the place. check_image opens the bytes, checks
 * the image against itself and then, if lexicon records are given, against them. The section
 * readers turn raw records into rows or runs while checking ids, order and bounds. The comparisons
 * then walk these beside a std::map built from the entries or records, which works only because
 * both sides are in strict text order.
 */
#include "tools/data/inspect/image_check.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/src/text.h"
#include "common/src/utf8.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/normalization.h"
#include "tools/data/build/image_words.h"

namespace lotrevan {

namespace {

// The error converts to a Checked of any type and to CheckResult, so one call serves functions
// with either result.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

template <typename T>
using Checked = std::expected<T, std::string>;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Ties a key section to the section its runs point into. Both numbers are section ids, not counts,
// and the name starts the error messages.
struct KeyIndexInfo {
  std::uint32_t keys;
  std::uint32_t postings;
  std::string_view name;
};

constexpr KeyIndexInfo kExact{kExactKeys, kExactPostings, "exact keys"};
constexpr KeyIndexInfo kAlias{kAliasKeys, kAliasPostings, "alias keys"};
constexpr KeyIndexInfo kGram{kGramKeys, kGramPostings, "gram keys"};
constexpr KeyIndexInfo kLegacyRoman{kLegacyRomanKeys, kLegacyRomanPostings, "legacy roman keys"};
constexpr KeyIndexInfo kLegacyNormalized{kLegacyNormalizedKeys, kLegacyNormalizedPostings,
                                         "legacy normalized keys"};
constexpr KeyIndexInfo kLegacyTarget{kLegacyTargetKeys, kLegacyTargetPostings,
                                     "legacy target keys"};
constexpr KeyIndexInfo kLegacyPrefix{kLegacyPrefixKeys, kLegacyPrefixPostings,
                                     "legacy prefix keys"};

// A text of the image, or the reason it cannot be read.
Checked<std::string_view> text_of(const DictionaryImage& image, std::uint32_t id,
                                  std::string_view what) {
  auto text = image.string(id);
  if (!text) return fail(std::string(what) + ": " + text.error().message);
  return *text;
}

// One key of a key section with its run of postings.
struct KeyRun {
  // A view, not a copy: the image's text must stay in place as long as the run is used.
  std::string_view key;
  std::vector<std::uint32_t> postings;
};

// Reads a key section and its postings; checks order (1), ranges (2) and consecutive runs (3).
Checked<std::vector<KeyRun>> read_key_index(const DictionaryImage& image,
                                            const KeyIndexInfo& info) {
  const ByteView keys = image.view(info.keys);
  const ByteView postings = image.view(info.postings);
  const std::size_t posting_total = posting_count(postings);
  const std::size_t key_count = image.record_count(info.keys);
  std::vector<KeyRun> runs;
  runs.reserve(key_count);
  // The end of the runs read so far. Runs must cover the postings without gap or overlap: counts
  // of 2, 0 and 3 need the starts 0, 2 and 2, and a total of 5.
  std::uint64_t next = 0;
  for (std::size_t r = 0; r < key_count; ++r) {
    const std::string where = std::string(info.name) + " record " + std::to_string(r);
    const auto [string_id, first, count] = key_record(keys, r);
    auto key = text_of(image, string_id, where);
    if (!key) return fail(key.error());
    // Strictly above, so a repeated key fails just as a misplaced one does.
    if (!runs.empty() && !text_less(runs.back().key, *key)) {
      return fail(where + ": key " + quoted(*key) + " is not above the previous key");
    }
    if (first != next) return fail(where + ": postings run does not follow the previous one");
    // Added in 64 bits, because a 32-bit sum could wrap round to a small end that passes the
    // bounds test.
    next = static_cast<std::uint64_t>(first) + count;
    if (next > posting_total) return fail(where + ": postings run is out of bounds");
    KeyRun run{*key, {}};
    // The count comes from the image; only after the bounds test is it known to be no larger than
    // the postings section, and fit to size this reservation.
    run.postings.reserve(count);
    for (std::uint32_t p = 0; p < count; ++p) {
      run.postings.push_back(posting_at(postings, static_cast<std::size_t>(first) + p));
    }
    runs.push_back(std::move(run));
  }
  // Finds postings left over after the last run, which no test of a single record can see. Without
  // any keys the postings must be empty too.
  if (next != posting_total) {
    return fail(std::string(info.name) + ": postings runs do not end at the end of the postings");
  }
  return runs;
}

// A row of either kind of count section. The second text stays empty for single keys, so one
// comparison can order both kinds.
struct CountRow {
  std::string_view first;
  std::string_view second;
  std::uint32_t count;
};

// Reads a CountRecord (pairs = false) or PairCountRecord section, checking its strict order.
Checked<std::vector<CountRow>> read_counts(const DictionaryImage& image, std::uint32_t section,
                                           std::string_view name, bool pairs) {
  const ByteView bytes = image.view(section);
  const std::size_t count = bytes.size() / (pairs ? kPairRecordBytes : kCountRecordBytes);
  std::vector<CountRow> rows;
  rows.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::string where = std::string(name) + " record " + std::to_string(r);
    // A single count takes the pair layout with 0 as its second id. That id is never looked up,
    // because the test of pairs below skips it.
    const PairRecord record =
        pairs ? pair_record(bytes, r)
              : PairRecord{count_record(bytes, r).string_id, 0, count_record(bytes, r).count};
    CountRow row{};
    auto first = text_of(image, record.first_id, where);
    if (!first) return fail(first.error());
    row.first = *first;
    if (pairs) {
      auto second = text_of(image, record.second_id, where);
      if (!second) return fail(second.error());
      row.second = *second;
    }
    row.count = record.count;
    if (!rows.empty()) {
      const auto& last = rows.back();
      // Pairs are ordered by their first text, then by their second: (a, b) may be followed by (a,
      // c) or (b, a), but not by (a, b) again.
      int order = compare_text(last.first, row.first);
      if (order == 0) order = compare_text(last.second, row.second);
      if (order >= 0) return fail(where + ": key is not above the previous key");
    }
    rows.push_back(row);
  }
  return rows;
}

// Invariant 4: the string table.
CheckResult check_strings(const DictionaryImage& image) {
  const ByteView refs = image.view(kStringRefs);
  const ByteView data = image.view(kStringData);
  std::unordered_set<std::string_view> seen;
  std::uint64_t next = 0;
  for (std::size_t id = 0; id < image.record_count(kStringRefs); ++id) {
    const std::string where = "string " + std::to_string(id);
    const StringRef ref = string_ref(refs, id);
    // Together with the test after the loop, this makes the texts fill the data exactly: lengths 3
    // and 4 need offsets 0 and 3 and seven bytes of data.
    if (ref.offset != next) return fail(where + ": does not start where the last ends");
    next += ref.length;
    auto text = text_of(image, static_cast<std::uint32_t>(id), where);
    if (!text) return fail(text.error());
    // Compares the texts themselves, since two refs with different offsets can still hold equal
    // bytes.
    if (!seen.insert(*text).second) return fail(where + ": repeats the text " + quoted(*text));
  }
  if (next != data.size()) return fail("string data holds bytes that no string uses");
  return {};
}

// One entry with its ids resolved to texts. Target, roman, key and frequency are words 0 to 3 of
// the entry record; the aliases come from the separate alias sections.
struct EntryView {
  std::string_view target;
  std::string_view roman;
  std::string_view key;
  std::uint32_t frequency;
  std::vector<std::string_view> aliases;
};

// Every entry with its alias keys; ids (2) and alias runs (3) checked.
Checked<std::vector<EntryView>> read_entries(const DictionaryImage& image) {
  const std::size_t count = image.record_count(kEntries);
  const ByteView refs = image.view(kEntryAliasRefs);
  // The alias refs are read by entry id in the loop below, so the two sections must be equally
  // long before it starts.
  if (image.record_count(kEntryAliasRefs) != count) {
    return fail("entry alias refs: one record per entry expected, found " +
                std::to_string(image.record_count(kEntryAliasRefs)) + " for " +
                std::to_string(count) + " entries");
  }
  const ByteView alias_ids = image.view(kEntryAliasPostings);
  std::vector<EntryView> entries;
  entries.reserve(count);
  std::uint64_t next = 0;
  for (std::uint32_t id = 0; id < count; ++id) {
    const std::string where = "entry " + std::to_string(id);
    const EntryHandle entry{&image, id};
    EntryView view{};
    // Word 4 must be a readable text like the others, but it is not kept, as no later check
    // compares it.
    for (std::uint32_t w : {0u, 1u, 2u, 4u}) {
      auto text = text_of(image, *entry.word(w), where);
      if (!text) return fail(text.error());
      if (w == 0) view.target = *text;
      if (w == 1) view.roman = *text;
      if (w == 2) view.key = *text;
    }
    // These two words may hold kNoneStringId instead of a text; any other value must resolve.
    for (std::uint32_t w : {5u, 6u}) {
      const std::uint32_t tag = *entry.word(w);
      if (tag == kNoneStringId) continue;
      if (auto text = text_of(image, tag, where); !text) return fail(text.error());
    }
    view.frequency = *entry.word(3);
    // Both tests follow from how check_image_against_lexicon derives entries: a record whose key
    // normalizes to nothing has no entry, and a target's frequency is never below 1.
    if (view.key.empty()) return fail(where + ": empty normalized key");
    if (view.frequency == 0) return fail(where + ": frequency 0");
    const auto [first, alias_count] = alias_ref(refs, id);
    // An entry without aliases still has to hold the running position: after runs of 2 and 0
    // aliases the third entry starts at 2.
    if (first != next) return fail(where + ": alias run does not follow the previous one");
    next = static_cast<std::uint64_t>(first) + alias_count;
    if (next > posting_count(alias_ids)) return fail(where + ": alias run out of bounds");
    for (std::uint32_t a = 0; a < alias_count; ++a) {
      auto alias = text_of(image, posting_at(alias_ids, first + a), where);
      if (!alias) return fail(alias.error());
      view.aliases.push_back(*alias);
    }
    entries.push_back(std::move(view));
  }
  if (next != posting_count(alias_ids)) {
    return fail("entry alias postings hold ids that no entry uses");
  }
  return entries;
}

// Compares a key section with the runs it must hold (keys in any order in `expected`).
template <typename Value, typename Resolve>
CheckResult compare_index(const std::vector<KeyRun>& runs,
                          const std::map<std::string, std::vector<Value>>& expected,
                          std::string_view name, Resolve resolve) {
  // Equal sizes give each run an expected key. Without this test the iterator could reach the end
  // of the map and be dereferenced there.
  if (runs.size() != expected.size()) {
    return fail(std::string(name) + ": " + std::to_string(runs.size()) + " keys, expected " +
                std::to_string(expected.size()));
  }
  auto it = expected.begin();
  for (const auto& run : runs) {
    const std::string where = std::string(name) + " key " + quoted(run.key);
    if (run.key != it->first) return fail(where + ": expected the key " + quoted(it->first));
    if (run.postings.size() != it->second.size()) {
      return fail(where + ": " + std::to_string(run.postings.size()) + " postings, expected " +
                  std::to_string(it->second.size()));
    }
    for (std::size_t p = 0; p < run.postings.size(); ++p) {
      // Turns a posting into the kind of value the expected list holds: an entry id after a range
      // check, or a text. A posting that cannot be resolved is reported with its own reason.
      auto value = resolve(run.postings[p]);
      if (!value) return fail(where + ": " + value.error());
      // Compared place by place, so the right postings in a different order also fail.
      if (*value != it->second[p])
        return fail(where + ": posting " + std::to_string(p) + " differs");
    }
    ++it;
  }
  return {};
}

// std::map sorts std::string keys by bytes, which is text order.
using EntryIndex = std::map<std::string, std::vector<std::uint32_t>>;
using TextIndex = std::map<std::string, std::vector<std::string>>;

// The trie's terminal keys with their max_frequency; shape checked (2, 3, 9).
Checked<std::map<std::string, std::uint32_t>> walk_trie(const DictionaryImage& image) {
  const ByteView nodes = image.view(kComposerNodes);
  const ByteView edges = image.view(kComposerEdges);
  const std::size_t node_count = trie_node_count(nodes);
  const std::size_t edge_count = trie_edge_count(edges);
  // Counts the edges into each node, while parent_of and char_of keep the one edge by which a key
  // is later spelled backwards.
  std::vector<std::uint32_t> parents(node_count, 0);
  std::vector<std::uint32_t> parent_of(node_count, 0);
  std::vector<char32_t> char_of(node_count, 0);
  std::uint64_t next = 0;
  for (std::size_t n = 0; n < node_count; ++n) {
    const std::string where = "composer node " + std::to_string(n);
    const TrieNodeRecord node = trie_node(nodes, n);
    const std::uint32_t first = node.first_edge;
    const std::uint32_t count = node.edge_count;
    const std::uint32_t terminal = node.terminal;
    if (first != next) return fail(where + ": edge run does not follow the previous one");
    next = static_cast<std::uint64_t>(first) + count;
    if (next > edge_count) return fail(where + ": edge run out of bounds");
    if (terminal > 1) return fail(where + ": terminal flag is neither 0 nor 1");
    // The map returned below has no place for nodes that are not terminal, so a stray value on one
    // would otherwise go unnoticed.
    if (terminal == 0 && node.max_frequency != 0) {
      return fail(where + ": max_frequency on a node that is not terminal");
    }
    for (std::uint32_t e = first; e < first + count; ++e) {
      const auto [c, child] = trie_edge(edges, e);
      // Strict order also excludes two edges with the same character from one node. In a tree this
      // means that no two terminals spell the same key, so the map below loses none.
      if (e > first && trie_edge(edges, e - 1).character >= c) {
        return fail(where + ": edges not sorted strictly by character");
      }
      // Such values have no valid UTF-8 form, and the keys are spelled out in UTF-8 below.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return fail(where + ": edge character is not a Unicode scalar value");
      }
      // The child number is an index into the three vectors from here on, so its range must be
      // tested before the first of them is touched.
      if (child >= node_count) return fail(where + ": edge child is not a node");
      if (child == 0) return fail(where + ": an edge leads to the root");
      // A node with two parents would have two spellings, and parent_of can hold only one.
      if (++parents[child] > 1) {
        return fail("composer node " + std::to_string(child) + ": child of two edges");
      }
      parent_of[child] = static_cast<std::uint32_t>(n);
      char_of[child] = static_cast<char32_t>(c);
    }
  }
  if (next != edge_count) return fail("composer edges hold edges that no node uses");
  // Starts at 1 because node 0 is the root, which has no parent.
  for (std::size_t n = 1; n < node_count; ++n) {
    if (parents[n] == 0)
      return fail("composer node " + std::to_string(n) + ": no edge leads to it");
  }
  // Every node but the root has one parent; reaching all of them from the root makes it a tree.
  std::vector<std::uint32_t> queue{0};
  // The queue grows while it is read, hence an index instead of iterators. It comes to an end
  // because no edge leads to the root and no node has two parents, so a node is queued at most
  // once.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::size_t n = queue[i];
    const TrieNodeRecord node = trie_node(nodes, n);
    for (std::uint32_t e = node.first_edge; e < node.first_edge + node.edge_count; ++e) {
      queue.push_back(trie_edge(edges, e).child);
    }
  }
  // Nodes 1 and 2 that lead only to each other have one parent each and pass the tests above; they
  // are found here, because the queue never meets them.
  if (queue.size() != node_count) return fail("composer trie holds nodes the root does not reach");
  // Spell each terminal's key up its parents. The keys are texts of the string table, so more
  // characters than it holds already prove a key that no entry has (and bound the work).
  const std::size_t budget = image.view(kStringData).size();
  std::size_t spent = 0;
  std::map<std::string, std::uint32_t> keys;
  std::u32string reversed;
  for (std::size_t n = 0; n < node_count; ++n) {
    const TrieNodeRecord node = trie_node(nodes, n);
    // A terminal root spells the empty key. It is not refused here, but no entry may have an empty
    // key, so the comparison with the entries' keys fails.
    if (node.terminal != 1) continue;
    reversed.clear();
    for (std::size_t at = n; at != 0; at = parent_of[at]) {
      // The sum runs over all terminals together, not per key. A budget in bytes is enough for
      // characters, since each takes at least one byte.
      if (++spent > budget) return fail("composer trie holds keys that no entry has");
      reversed.push_back(char_of[at]);
    }
    std::string key;
    // Climbing to the root collects the characters last first: for the key "ab" the buffer holds
    // b, then a.
    for (auto c = reversed.rbegin(); c != reversed.rend(); ++c) append_utf8(key, *c);
    keys.emplace(std::move(key), node.max_frequency);
  }
  return keys;
}

// roman_variants makes a text per occurrence of a swap pattern, each as long as the key: a damaged
// image with one huge key must not make the checker build gigabytes of variants.
bool variants_too_large(std::string_view key) {
  constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
  std::uint64_t occurrences = 0;
  for (std::string_view pattern : {"ch", "j", "bb", "p", "tt", "t", "ue", "eu"}) {
    // Moving on by one byte also counts overlapping matches: "ttt" holds "tt" twice and "t" three
    // times, which makes five occurrences.
    for (auto at = key.find(pattern); at != std::string_view::npos;
         at = key.find(pattern, at + 1)) {
      ++occurrences;
    }
  }
  // An estimate of the total size, made without building a variant. For "chat" the matches are
  // "ch" and "t", so it is (13 + 4) * (4 + 4) = 136, far below the limit.
  return (13 + 2 * occurrences) * (key.size() + 4) > kLimit;
}

}  // namespace

// Checks the image against itself. The entries are the source from which the exact, alias and gram
// indexes and the trie's keys are worked out again. For the legacy and count sections, only order,
// ranges and readable texts are checked here.
CheckResult check_image_structure(const DictionaryImage& image) {
  // First, because the readers that follow resolve their ids through the string table.
  if (auto ok = check_strings(image); !ok) return ok;
  auto entries = read_entries(image);
  if (!entries) return fail(entries.error());
  const auto entry_count = static_cast<std::uint32_t>(entries->size());

  // Entry postings: ids of entries, ascending (gram postings repeat an entry per window).
  auto entry_id = [&](std::uint32_t id) -> Checked<std::uint32_t> {
    if (id >= entry_count) return fail("entry id " + std::to_string(id) + " out of range");
    return id;
  };
  auto text_id = [&](std::uint32_t id) -> Checked<std::string_view> {
    return text_of(image, id, "string id");
  };
  EntryIndex exact, alias, grams;
  for (std::uint32_t id = 0; id < entry_count; ++id) {
    const EntryView& entry = (*entries)[id];
    // Invariant 6: the alias keys are the variants of the normalized key after the first.
    if (variants_too_large(entry.key)) {
      return fail("entry " + std::to_string(id) + ": normalized key too long to check (" +
                  std::to_string(entry.key.size()) + " bytes)");
    }
    // Reached only after the size test above, which bounds the work. The first variant is not
    // stored as an alias, so a key with three variants must have exactly two aliases, in the same
    // order.
    const auto variants = roman_variants(entry.key);
    // The size is compared first: it proves that variants is not empty before begin() + 1 is
    // formed, and that std::equal has enough elements to read.
    const bool same = variants.size() == entry.aliases.size() + 1 &&
                      std::equal(entry.aliases.begin(), entry.aliases.end(), variants.begin() + 1);
    if (!same) {
      return fail("entry " + std::to_string(id) + ": alias keys are not the variants of " +
                  quoted(entry.key));
    }
    // Ids are added in rising order, so each expected list is already in the order in which the
    // image must hold it.
    exact[std::string(entry.key)].push_back(id);
    for (auto window : key_windows(entry.key)) grams[std::string(window)].push_back(id);
    for (auto key : entry.aliases) {
      alias[std::string(key)].push_back(id);
      // Windows of the alias keys go into the same gram index as those of the normalized key,
      // after them for each entry; the order of the two loops is part of what is compared.
      for (auto window : key_windows(key)) grams[std::string(window)].push_back(id);
    }
  }
  const std::pair<const KeyIndexInfo*, const EntryIndex*> entry_indexes[] = {
      {&kExact, &exact}, {&kAlias, &alias}, {&kGram, &grams}};
  for (auto [info, expected] : entry_indexes) {
    auto runs = read_key_index(image, *info);
    if (!runs) return fail(runs.error());
    if (auto ok = compare_index(*runs, *expected, info->name, entry_id); !ok) return ok;
  }
  for (const KeyIndexInfo* info :
       {&kLegacyRoman, &kLegacyNormalized, &kLegacyTarget, &kLegacyPrefix}) {
    // The entries do not say what these indexes hold, so beyond the form of the runs each posting
    // is only tried as a string id.
    auto runs = read_key_index(image, *info);
    if (!runs) return fail(runs.error());
    for (const auto& run : *runs) {
      for (std::uint32_t id : run.postings) {
        if (auto text = text_id(id); !text) {
          return fail(std::string(info->name) + " key " + quoted(run.key) + ": " + text.error());
        }
      }
    }
  }
  // The flag selects the pair layout and with it the record size; a wrong one would cut the
  // section's bytes in the wrong places.
  const std::tuple<std::uint32_t, std::string_view, bool> count_sections[] = {
      {kLegacyTargetFrequencies, "legacy target frequencies", false},
      {kWordUnigrams, "word unigrams", false},
      {kWordBigrams, "word bigrams", true},
      {kCorpusWordUnigrams, "corpus word unigrams", false},
      {kCorpusWordBigrams, "corpus word bigrams", true},
      {kCorpusSurfaceUnigrams, "corpus surface unigrams", false},
      {kTagUnigrams, "tag unigrams", false},
      {kTagBigrams, "tag bigrams", true}};
  for (auto [section, name, pairs] : count_sections) {
    if (auto rows = read_counts(image, section, name, pairs); !rows) return fail(rows.error());
  }
  // Invariant 9: the trie holds exactly the distinct normalized keys.
  auto trie = walk_trie(image);
  if (!trie) return fail(trie.error());
  // The keys of the exact index are the distinct normalized keys, so they serve here as the list
  // the trie must spell.
  if (trie->size() != exact.size()) {
    return fail("composer trie holds " + std::to_string(trie->size()) + " keys, the entries " +
                std::to_string(exact.size()));
  }
  auto key = exact.begin();
  // The frequency is not compared here: it derives from the records' own values, while an entry
  // carries the frequency of its target. check_image_against_lexicon compares it.
  for (const auto& [spelled, frequency] : *trie) {
    if (spelled != key->first)
      return fail("composer trie holds the key " + quoted(spelled) + " that no entry has");
    ++key;
  }
  return {};
}

// Compares the image with the lexicon records. Entries are matched by position, so the records
// must come in the entries' order. The corpus counts are taken from the image itself and feed the
// expected frequencies; the records cannot confirm them.
CheckResult check_image_against_lexicon(const DictionaryImage& image,
                                        const std::vector<LexiconRecord>& records) {
  auto entries = read_entries(image);
  if (!entries) return fail(entries.error());
  // Runs parallel to the records. A record with an empty form has no entry and no trie key, but it
  // still counts in the target frequencies, the word counts and the legacy indexes, except for the
  // prefixes.
  std::vector<std::string> normalized;
  normalized.reserve(records.size());
  for (const auto& record : records) normalized.push_back(normalize_roman(record.key));

  // Invariant 5: the entries are the records whose key does not normalize to the empty text.
  std::size_t next_entry = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    // The entry position moves on only for records that are kept: if record 1 normalizes to
    // nothing, entry 1 must match record 2.
    if (normalized[r].empty()) continue;
    const std::string where = "entry " + std::to_string(next_entry);
    if (next_entry >= entries->size())
      return fail(where + ": missing for record " + std::to_string(r));
    const EntryView& entry = (*entries)[next_entry++];
    if (entry.target != records[r].target || entry.roman != records[r].key ||
        entry.key != normalized[r]) {
      return fail(where + ": differs from record " + std::to_string(r) + " (" +
                  quoted(records[r].key) + ")");
    }
  }
  if (next_entry != entries->size()) return fail("entries: more entries than records");

  // Invariant 8: target frequencies.
  auto corpus_count = [&](std::uint32_t section, std::string_view key) -> Checked<std::uint32_t> {
    auto count = image.find_u32(section, key);
    if (!count) return fail(count.error().message);
    return *count;
  };
  // A target's frequency is the largest among its records, at least 1, then raised to either
  // corpus count if that is higher. Records with 0 and 3 and corpus counts of 5 and 2 give 5.
  std::map<std::string, std::uint32_t> frequency;
  for (const auto& record : records) {
    auto& value = frequency[record.target];
    value = std::max({value, record.frequency, 1u});
  }
  for (auto& [target, value] : frequency) {
    for (std::uint32_t section : {kCorpusWordUnigrams, kCorpusSurfaceUnigrams}) {
      auto count = corpus_count(section, target);
      if (!count) return fail(count.error());
      value = std::max(value, *count);
    }
  }
  auto stored = read_counts(image, kLegacyTargetFrequencies, "legacy target frequencies", false);
  if (!stored) return fail(stored.error());
  if (stored->size() != frequency.size()) {
    return fail("legacy target frequencies: " + std::to_string(stored->size()) +
                " targets, expected " + std::to_string(frequency.size()));
  }
  auto expected_frequency = frequency.begin();
  for (const auto& row : *stored) {
    if (row.first != expected_frequency->first || row.count != expected_frequency->second) {
      return fail("legacy target frequencies: " + quoted(row.first) + " differs");
    }
    ++expected_frequency;
  }
  for (std::size_t id = 0; id < entries->size(); ++id) {
    const EntryView& entry = (*entries)[id];
    // The lookup cannot miss: each entry's target was matched to a record above, and the map holds
    // the target of every record.
    if (entry.frequency != frequency.find(std::string(entry.target))->second) {
      return fail("entry " + std::to_string(id) + ": frequency is not its target's");
    }
  }

  // The legacy indexes.
  TextIndex roman, by_normalized, target_keys;
  std::map<std::string, std::vector<std::string>> prefix_keys;
  for (std::size_t r = 0; r < records.size(); ++r) {
    roman[records[r].key].push_back(records[r].target);
    by_normalized[normalized[r]].push_back(records[r].target);
    // This index is not ranked below: a target's keys are expected in record order, with repeats
    // and empty forms kept.
    target_keys[records[r].target].push_back(normalized[r]);
  }
  // Puts the most frequent target first and orders equals by text: b with 5, c with 9 and a with 5
  // become c, a, b. The frequencies must be final before this runs.
  auto rank = [&](TextIndex& index) {
    for (auto& [key, targets] : index) {
      std::stable_sort(targets.begin(), targets.end(), [&](const auto& a, const auto& b) {
        const std::uint32_t fa = frequency[a];
        const std::uint32_t fb = frequency[b];
        return fa != fb ? fa > fb : text_less(a, b);
      });
    }
  };
  rank(roman);
  rank(by_normalized);
  // Walks the distinct roman keys, not the records, so a key that several records share is listed
  // once under a prefix.
  for (const auto& [key, targets] : roman) {
    const std::string form = normalize_roman(key);
    std::size_t last = 0;
    for (std::size_t chars = 1; chars <= 3; ++chars) {
      const std::string_view prefix = char_slice(form, 0, chars);
      // A slice that did not grow means the form has run out. A form of two characters gives two
      // prefixes instead of repeating the second, and an empty form gives none.
      if (prefix.size() == last) break;
      last = prefix.size();
      prefix_keys[std::string(prefix)].push_back(key);
    }
  }
  for (auto& [prefix, keys] : prefix_keys) {
    // Shorter keys come first, measured in bytes, and equal lengths go by text: "kaa", "ko" and
    // "ka" become "ka", "ko", "kaa".
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : text_less(a, b);
    });
  }
  auto text_id = [&](std::uint32_t id) -> Checked<std::string_view> {
    return text_of(image, id, "string id");
  };
  const std::pair<const KeyIndexInfo*, const TextIndex*> text_indexes[] = {
      {&kLegacyRoman, &roman},
      {&kLegacyNormalized, &by_normalized},
      {&kLegacyTarget, &target_keys},
      {&kLegacyPrefix, &prefix_keys}};
  // These postings are string ids, but they are compared as texts, because the records do not tell
  // which id a text has in the image.
  for (auto [info, expected] : text_indexes) {
    auto runs = read_key_index(image, *info);
    if (!runs) return fail(runs.error());
    if (auto ok = compare_index(*runs, *expected, info->name, text_id); !ok) return ok;
  }

  // Word counts of the targets.
  std::map<std::string, std::uint32_t> words;
  std::map<std::pair<std::string, std::string>, std::uint32_t> pairs;
  // Counted per record, not per distinct target: a target with two records adds its words twice.
  for (const auto& record : records) {
    const auto split = target_words(record.target);
    for (std::size_t w = 0; w < split.size(); ++w) {
      ++words[std::string(split[w])];
      // A target of three words adds two pairs; no pair joins the last word of one target to the
      // first of the next.
      if (w > 0) ++pairs[{std::string(split[w - 1]), std::string(split[w])}];
    }
  }
  auto word_rows = read_counts(image, kWordUnigrams, "word unigrams", false);
  if (!word_rows) return fail(word_rows.error());
  auto pair_rows = read_counts(image, kWordBigrams, "word bigrams", true);
  if (!pair_rows) return fail(pair_rows.error());
  // The size is compared before the walk, which dereferences the map's iterator for each row
  // without testing for the end.
  if (word_rows->size() != words.size()) return fail("word unigrams: wrong number of words");
  auto word = words.begin();
  for (const auto& row : *word_rows) {
    if (row.first != word->first || row.count != word->second) {
      return fail("word unigrams: " + quoted(row.first) + " differs");
    }
    ++word;
  }
  if (pair_rows->size() != pairs.size()) return fail("word bigrams: wrong number of pairs");
  // std::pair compares the first text and then the second, the order read_counts has already
  // enforced on the rows, so both sides can be walked in step.
  auto pair = pairs.begin();
  for (const auto& row : *pair_rows) {
    if (row.first != pair->first.first || row.second != pair->first.second ||
        row.count != pair->second) {
      return fail("word bigrams: " + quoted(row.first) + " " + quoted(row.second) + " differs");
    }
    ++pair;
  }

  // Invariant 9: each terminal node's max_frequency.
  std::map<std::string, std::uint32_t> key_frequency;
  // Takes the records' own frequencies, without the minimum of 1 or the corpus counts. A key whose
  // only record has frequency 0 expects 0 in the trie, although its entry holds at least 1.
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (normalized[r].empty()) continue;
    auto& value = key_frequency[normalized[r]];
    value = std::max(value, records[r].frequency);
  }
  auto trie = walk_trie(image);
  if (!trie) return fail(trie.error());
  if (*trie != key_frequency) return fail("composer trie: keys or max_frequency differ");
  return {};
}

// A null pointer for the records limits the check to the structure. With records, the structure is
// still checked first, so a damaged section is reported as such and not as a difference from the
// lexicon.
CheckResult check_image(ByteView bytes, const std::vector<LexiconRecord>* records) {
  auto image = DictionaryImage::open_bytes(bytes);
  if (!image) return fail(image.error().message);
  if (auto ok = check_image_structure(*image); !ok) return ok;
  if (records != nullptr) return check_image_against_lexicon(*image, *records);
  return {};
}

// Parsing is the whole check: the parsed statistics are dropped, and only the message of an error
// is passed on.
CheckResult check_next_word_stats(ByteView bytes) {
  auto stats = parse_next_word_stats(bytes);
  if (!stats) return fail(stats.error().message);
  return {};
}

}  // namespace lotrevan
