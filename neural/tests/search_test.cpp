/*
 * Exercises the beam search without a real model. Script plays the network: its step returns one
 * row of logits per hypothesis, looked up by the bytes that hypothesis has spelt, so a test can
 * work out the scores by hand. The first tests cover the parts, namely input encoding,
 * log_sum_exp, the ordering of expansions and lossy decoding. The later ones run the constrained
 * and exploratory passes, then filter the exploratory texts and merge them with the constrained
 * ones. Expected lists are compared in order, so ranking and tie-breaking are part of what is
 * tested.
 */
#include "neural/src/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "neural/tests/vocab_writer.h"

namespace lotrevan {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kLn2 = std::log(2.0f);
const float kLn5 = std::log(5.0f);

// A stand-in network whose next-token logits depend on the bytes spelt so far: listed tokens
// get their logit, every other token −∞ (or `rest`), so log-probabilities are easy to read.
struct Script {
  using Rows = std::map<std::string, std::map<std::uint32_t, float>>;
  Script(Rows rows = {}, std::size_t width = 260, float rest = -kInf, bool scalar_logits = false)
      : rows(std::move(rows)), width(width), rest(rest), scalar_logits(scalar_logits) {}

  // Keyed by the spelt bytes, without the start token. The key "" is the row for the first step.
  Rows rows;
  // Byte tokens run from 3 to 258, so the default of 260 covers them all. Narrower widths provoke
  // the errors about missing entries.
  std::size_t width;
  float rest;
  bool scalar_logits;
  // One list of parent indexes for each reorder call since the last start.
  std::vector<std::vector<std::uint32_t>> reorders;

  // The three callbacks hold a pointer to this Script, so it must outlive the returned network and
  // must not be moved meanwhile.
  SearchNetwork network() {
    SearchNetwork n;
    n.start = [this](const IdTensor&) -> NeuralResult<void> {
      // A new search begins with a clean record, so one Script can serve several runs.
      reorders.clear();
      return {};
    };
    n.step = [this](std::span<const BeamHypothesis> beam) -> NeuralResult<Tensor> {
      if (scalar_logits) return Tensor::from_values({0.0f}, Shape{});
      std::vector<float> values;
      for (const auto& h : beam) {
        std::vector<float> row(width, rest);
        std::string spelt;
        // Starts at 1 to skip the start token. Subtracting the offset and narrowing to a byte
        // undoes what byte() does.
        for (std::size_t i = 1; i < h.tokens.size(); ++i) {
          spelt.push_back(static_cast<char>(h.tokens[i] - BYTE_TOKEN_OFFSET));
        }
        if (auto it = rows.find(spelt); it != rows.end()) {
          for (const auto& [token, logit] : it->second) {
            // Listed tokens beyond a narrow row are dropped, not written past its end.
            if (token < width) row[token] = logit;
          }
        }
        values.insert(values.end(), row.begin(), row.end());
      }
      // Rows follow the order of the beam, which is how the search matches a row to its
      // hypothesis.
      return Tensor::from_values(std::move(values), Shape{beam.size(), width});
    };
    n.reorder = [this](const IdTensor& parents) -> NeuralResult<void> {
      reorders.push_back(parents.values);
      return {};
    };
    return n;
  }
};

// The cast to unsigned char matters for bytes from 128 up: where char is signed, they would
// otherwise be negative before the offset is added.
std::uint32_t byte(char c) { return static_cast<unsigned char>(c) + BYTE_TOKEN_OFFSET; }

PackedVocab vocab_of(const std::vector<std::string>& words) {
  auto vocab = PackedVocab::from_bytes(testing::trie_of(words).bytes());
  EXPECT_TRUE(vocab);
  return std::move(*vocab);
}

// The text gets the prefix "2km: ", the span is lower-cased by the full Unicode rules, and each
// resulting UTF-8 byte becomes a token. Sigma depends on its position, so lower-casing has to see
// the whole span and not single characters.
TEST(EncodeInput, PrefixLowerCaseAndEnd) {
  struct Case {
    std::string span;
    std::string encoded;  // the text whose bytes come before the end token
  };
  const Case cases[] = {
      {"Kh", "2km: kh"},
      {"", "2km: "},
      {"KH", "2km: kh"},
      {"\u0130", "2km: i\u0307"},  // full mapping, two characters
      {"\u039F\u0394\u039F\u03A3", "2km: \u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3\u0391", "2km: \u03C3\u03B1"},                          // sigma before a letter
      {"\u1781\u17D2\u1798", "2km: \u1781\u17D2\u1798"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> want;
    for (const char ch : c.encoded) want.push_back(byte(ch));
    want.push_back(END_TOKEN);
    EXPECT_EQ(encode_input(c.span), want) << c.span;
  }
  // Written as plain numbers so that a change of the token values can't go unnoticed through the
  // shared constants: '2' is 50, giving 53, 'k' is 107, giving 110, and the closing 1 is the end
  // token.
  EXPECT_EQ(encode_input("Kh"), (std::vector<std::uint32_t>{53, 110, 112, 61, 35, 110, 107, 1}));
}

TEST(LogSumExp, MaxSkipsNaNAndTheSumCoversTheRow) {
  const float nan = std::nanf("");
  // An empty row has no probability at all, so its logarithm is -∞.
  EXPECT_EQ(log_sum_exp({}), -kInf);
  // e^1000 overflows a float. The maximum is subtracted first and added back, leaving ln(1 + 1) to
  // compute.
  EXPECT_FLOAT_EQ(log_sum_exp(std::vector<float>{1000.0f, 1000.0f}), 1000.0f + kLn2);
  EXPECT_FLOAT_EQ(log_sum_exp(std::vector<float>{0.0f, -kInf, 0.0f}), kLn2);
  // NaN is passed over when the maximum is sought, but it still enters the sum and makes the
  // result NaN.
  EXPECT_TRUE(std::isnan(log_sum_exp(std::vector<float>{nan, 0.0f})));
  EXPECT_TRUE(std::isnan(log_sum_exp(std::vector<float>{nan, nan})));
  EXPECT_TRUE(std::isnan(log_sum_exp(std::vector<float>{-kInf, -kInf})));  // −∞ − −∞
}

TEST(CompareExpansions, TotalOrderThenTokenThenHypothesis) {
  const float nan = std::nanf("");
  struct Case {
    BeamExpansion first, second;
  };
  // A higher score comes first, in an order that also ranks NaN above +∞, -NaN below -∞ and 0
  // above -0. On equal scores the lower token wins, so token 4 of hypothesis 3 beats token 5 of
  // hypothesis 0; only then does the lower hypothesis decide.
  const Case cases[] = {
      {{0, 5, nan}, {0, 5, kInf}},    {{0, 5, -kInf}, {0, 5, -nan}},
      {{0, 5, 0.0f}, {0, 5, -0.0f}},  {{0, 5, -1.0f}, {0, 5, -1.5f}},
      {{3, 4, -1.0f}, {0, 5, -1.0f}}, {{1, 5, -1.0f}, {2, 5, -1.0f}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compare_expansions(c.first, c.second)) << c.first.score << " " << c.second.score;
    EXPECT_FALSE(compare_expansions(c.second, c.first));
  }
  // An expansion never precedes itself. Standard sorting algorithms rely on this.
  EXPECT_FALSE(compare_expansions(cases[5].first, cases[5].first));
}

TEST(FinishedLists, WorstIndexAndTexts) {
  // Scores per token: -1, -2, -2, -0.5.
  const std::vector<FinishedHypothesis> finished = {
      {{0, byte('a')}, 2, -2.0f},
      {{0, byte('b')}, 2, -4.0f},
      {{0, byte('c'), byte('c')}, 3, -6.0f},
      {{0, 2, 0xE1 + 3, 0x9E + 3}, 4, -2.0f},  // token 2 is byte 255; a truncated sequence
  };
  // Entries 1 and 2 tie at -2 per token, and the first of them is chosen. Raw sums would have
  // picked entry 2 with -6.
  EXPECT_EQ(worst_finished_index(finished), 1u);
  const auto texts = hypotheses_to_texts(finished);
  ASSERT_EQ(texts.size(), 4u);
  // The text comes with the score per token, -6 / 3, and the list keeps the order of its input.
  EXPECT_EQ(texts[2], (NeuralOutput{"cc", -2.0f}));
  // Byte 255 can't begin a sequence and gives one replacement. E1 9E is a valid but unfinished
  // start and gives one for both bytes.
  EXPECT_EQ(texts[3].text, "\uFFFD\uFFFD");
  std::vector<FinishedHypothesis> seven(7, finished[0]);
  // At most five texts are returned, even when they are all the same.
  EXPECT_EQ(hypotheses_to_texts(seven).size(), 5u);
}

TEST(DecodeUtf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  // Bytes are grouped only as far as they could still begin a valid character. After ED the byte
  // A0 is not allowed, since it would lead to a surrogate, so all three bytes are replaced one by
  // one. F4 90 would exceed U+10FFFF and is split in the same way, while the truncated F0 9F 98
  // stays one unit.
  const std::pair<std::string, std::string> cases[] = {
      {"\xE1\x9E\x80", "\u1780"},
      {"\xE1\x9E", "\uFFFD"},
      {"\xE1\x9E"
       "A",
       "\uFFFD"
       "A"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xFF"
       "a\x80",
       "\uFFFD"
       "a\uFFFD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_utf8_lossy(in), want);
}

// A vocabulary, the scripted logits and the texts the constrained pass must return for them.
struct RuleCase {
  const char* name;
  std::vector<std::string> words;
  Script script;
  std::vector<std::string> texts;  // expected, best first
};

// The constrained pass's rules on scripted logits.
TEST(ConstrainedSearch, Rules) {
  // A search takes 47 steps at most. 46 bytes use 46 of them and leave the last for the end token,
  // while 47 bytes leave no step to finish in.
  std::string a46(46, 'a'), a47(47, 'a');
  // In the eviction case "a" ends with -(ln 5 + ln 2) / 2 = -1.151, because x shares its row. "ax"
  // reaches the same sum over three tokens, -0.768, and pushes "a" out. In the next case ten equal
  // logits after "ax" cost another ln 10, so it ends at -1.535 and is dropped. Nine of those ten
  // are not vocabulary bytes, which shows that probabilities are normalised over the full row
  // before the vocabulary restricts the choice.
  std::vector<RuleCase> cases = {
      {"only vocabulary bytes are spelt",
       {"ab", "b"},
       {{{"", {{byte('z'), 9}, {byte('a'), 1}, {byte('b'), 0}}},
         {"a", {{byte('z'), 9}, {byte('b'), 0}}},
         {"ab", {{END_TOKEN, 0}}},
         {"b", {{END_TOKEN, 0}, {byte('z'), 3}}}}},
       {"ab", "b"}},
      {"a flagged root finishes the empty text",
       {"", "a"},
       {{{"", {{END_TOKEN, 0}, {byte('a'), 0}}}, {"a", {{END_TOKEN, 0}}}}},
       {"a", ""}},
      {"all ends empty the beam; equal scores keep hypothesis order",
       {"a", "b"},
       {{{"", {{byte('a'), 0}, {byte('b'), 0}}}, {"a", {{END_TOKEN, 0}}}, {"b", {{END_TOKEN, 0}}}}},
       {"a", "b"}},
      {"a sixth finished entry evicts the worst",
       {"a", "b", "c", "d", "e", "ax"},
       {{{"", {{byte('a'), 0}, {byte('b'), 0}, {byte('c'), 0}, {byte('d'), 0}, {byte('e'), 0}}},
         {"a", {{END_TOKEN, 0}, {byte('x'), 0}}},
         {"b", {{END_TOKEN, 0}}},
         {"c", {{END_TOKEN, 0}}},
         {"d", {{END_TOKEN, 0}}},
         {"e", {{END_TOKEN, 0}}},
         {"ax", {{END_TOKEN, 0}}}}},
       {"ax", "b", "c", "d", "e"}},
      {"a sixth entry that is the worst is dropped itself",
       {"a", "b", "c", "d", "e", "ax"},
       {{{"", {{byte('a'), 0}, {byte('b'), 0}, {byte('c'), 0}, {byte('d'), 0}, {byte('e'), 0}}},
         {"a", {{END_TOKEN, 0}, {byte('x'), 0}}},
         {"b", {{END_TOKEN, 0}}},
         {"c", {{END_TOKEN, 0}}},
         {"d", {{END_TOKEN, 0}}},
         {"e", {{END_TOKEN, 0}}},
         {"ax",
          {{END_TOKEN, 0},
           {byte('0'), 0},
           {byte('1'), 0},
           {byte('2'), 0},
           {byte('3'), 0},
           {byte('4'), 0},
           {byte('5'), 0},
           {byte('6'), 0},
           {byte('7'), 0},
           {byte('8'), 0}}}}},
       {"b", "c", "d", "e", "a"}},
      {"of equally worst entries the first is evicted",
       {"a", "b", "c", "d", "e", "ax"},
       {{{"", {{byte('a'), 0}, {byte('b'), 0}, {byte('c'), 0}, {byte('d'), 0}, {byte('e'), 0}}},
         {"a", {{END_TOKEN, 0}, {byte('x'), 0}}},
         {"b", {{END_TOKEN, 0}}},
         {"c", {{END_TOKEN, 0}}},
         {"d", {{END_TOKEN, 0}}},
         {"e", {{END_TOKEN, 0}, {byte('q'), 0}}},
         {"ax", {{END_TOKEN, 0}}}}},
       {"ax", "b", "c", "d", "e"}},
      // After the second step five words are finished at exactly best / 2; the two-letter
      // words, better per token, would evict them if the stop test divided by 3.
      {"the stop test divides by the length before the step",
       {"a", "b", "c", "d", "e", "aa", "ba", "ca", "da", "ea"},
       {{{"", {{byte('a'), 0}, {byte('b'), 0}, {byte('c'), 0}, {byte('d'), 0}, {byte('e'), 0}}},
         {"a", {{END_TOKEN, 0}, {byte('a'), 0}}},
         {"b", {{END_TOKEN, 0}, {byte('a'), 0}}},
         {"c", {{END_TOKEN, 0}, {byte('a'), 0}}},
         {"d", {{END_TOKEN, 0}, {byte('a'), 0}}},
         {"e", {{END_TOKEN, 0}, {byte('a'), 0}}},
         {"aa", {{END_TOKEN, 0}}},
         {"ba", {{END_TOKEN, 0}}},
         {"ca", {{END_TOKEN, 0}}},
         {"da", {{END_TOKEN, 0}}},
         {"ea", {{END_TOKEN, 0}}}}},
       {"a", "b", "c", "d", "e"}},
      {"46 bytes fit", {a46}, {{}, 260, 0.0f}, {a46}},
      {"47 bytes do not", {a47}, {{}, 260, 0.0f}, {}},
      {"no words at all", {}, {{}, 260, 0.0f}, {}},
  };
  // Taken by non-const reference because network() needs a Script it can record into.
  for (auto& c : cases) {
    const PackedVocab vocab = vocab_of(c.words);
    // The span has no influence on the result here, since the script ignores the encoded input.
    auto outs = constrained_beam_search(c.script.network(), vocab, "x");
    ASSERT_TRUE(outs) << c.name << ": " << outs.error().alternate();
    std::vector<std::string> texts;
    for (const auto& o : *outs) texts.push_back(o.text);
    // An exact comparison, so a missing, extra or reordered text fails the case.
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

// Both sums are equal, but the divisor counts the tokens produced, end token included and start
// token excluded. The longer word therefore ranks first: -0.347 against -0.693.
TEST(ConstrainedSearch, ScoresAreMeanLogProbabilities) {
  Script script{{{"", {{END_TOKEN, 0}, {byte('a'), 0}}}, {"a", {{END_TOKEN, 0}}}}};
  auto outs = constrained_beam_search(script.network(), vocab_of({"", "a"}), "x");
  ASSERT_TRUE(outs);
  ASSERT_EQ(outs->size(), 2u);
  EXPECT_FLOAT_EQ((*outs)[0].score, -kLn2 / 2);  // "a": ln ½ + ln 1 over two tokens
  EXPECT_FLOAT_EQ((*outs)[1].score, -kLn2);      // "": ln ½ over the end token alone
}

TEST(ConstrainedSearch, ReordersCachesByParent) {
  // "b" is better than "a", so the second beam is [b, a] and the third [bb, ab].
  Script script{{{"", {{byte('a'), 0}, {byte('b'), 1}}},
                 {"a", {{byte('b'), 0}}},
                 {"b", {{byte('b'), 0}}},
                 {"ab", {{END_TOKEN, 0}}},
                 {"bb", {{END_TOKEN, 0}}}}};
  ASSERT_TRUE(constrained_beam_search(script.network(), vocab_of({"ab", "bb"}), "x"));
  // After the first step both survivors come from hypothesis 0, hence {0, 0}; after the second
  // each continues its own parent, hence {0, 1}. The final step leaves no beam and so no third
  // reorder. The parents must be in beam order, or the caches would belong to the wrong
  // hypotheses.
  EXPECT_EQ(script.reorders, (std::vector<std::vector<std::uint32_t>>{{0, 0}, {0, 1}}));
}

TEST(ConstrainedSearch, ShortOrShapelessLogitsAreErrors) {
  struct Case {
    std::vector<std::string> words;
    std::size_t width;
    bool scalar;
    std::string message;
  };
  // A width of n covers tokens 0 to n - 1. 'a' is 97 + 3 = 100 and just misses a row of 100. The
  // empty word needs the end token 1 straight away, and a row of one entry lacks it.
  const Case cases[] = {
      {{"a"}, 100, false, "logits row of 100 entries has no entry for token 100"},
      {{""}, 1, false, "logits row of 1 entries has no entry for token 1"},
      {{"a"}, 260, true, "logits have no vocab dimension"},
  };
  for (const auto& c : cases) {
    // The listed rows are empty and the rest is 0, so the only possible failure is the form of the
    // logits.
    Script script{{}, c.width, 0.0f, c.scalar};
    auto outs = constrained_beam_search(script.network(), vocab_of(c.words), "x");
    ASSERT_FALSE(outs);
    EXPECT_EQ(outs.error().alternate(), c.message);
  }
}

TEST(ExploratorySearch, RunsFullLengthWithFiveEndsAStep) {
  // Uniform logits: the five end tokens of every step from the second on rank first.
  Script script{{}, 260, 0.0f};
  auto finished = exploratory_search(script.network(), "x");
  ASSERT_TRUE(finished);
  // Five finished hypotheses from each of the steps 2 to 47, 230 in all. This pass keeps them all
  // and does not stop early, unlike the constrained one.
  EXPECT_EQ(finished->size(), 5u * 46u);
  for (const auto& f : *finished) {
    EXPECT_GE(f.tokens.size(), 2u);  // the first step finishes nothing
    // The start token plus 46 bytes. The end token is not stored in tokens.
    EXPECT_LE(f.tokens.size(), 47u);
  }
  // This pass may choose any byte, so a row must reach token 258, the token of byte 255. A width
  // of 258 stops at 257.
  Script short_rows{{}, 258, 0.0f};
  auto failed = exploratory_search(short_rows.network(), "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "logits row of 258 entries has no entry for token 258");
}

FinishedHypothesis finished_of(std::string_view bytes, float per_token) {
  // The length counts the end token although tokens does not hold it, in line with what the search
  // produces.
  FinishedHypothesis f{{START_TOKEN}, bytes.size() + 1, 0.0f};
  for (const char c : bytes) f.tokens.push_back(byte(c));
  // Multiplied by the length so that dividing by it later gives per_token back. One Khmer letter
  // has three bytes, so a length of 4 and -0.9 per token are stored as -3.6.
  f.score = per_token * static_cast<float>(f.length);
  return f;
}

TEST(ExploratoryOutputs, OnlyDistinctWellFormedKhmerTexts) {
  // The four unusable texts have the best scores, so a filter applied after the cut to five would
  // lose good ones. U+17FF is kept because the test is for the Khmer block, not for assigned
  // characters. U+1784 is well-formed but comes sixth.
  const std::vector<FinishedHypothesis> finished = {
      finished_of("\u1780a", -0.1f),        // a Latin letter
      finished_of("\u1780 \u1781", -0.2f),  // a space
      finished_of("\u1780\u200B", -0.3f),   // U+200B
      finished_of("\xE1\x9E", -0.4f),       // ill-formed
      finished_of("\u1781", -2.0f),        finished_of("\u1780", -1.0f),
      finished_of("\u1780", -0.9f),  // the better copy of the same text
      finished_of("\u17FF\u1780", -3.0f),  finished_of("\u1782", -4.0f),
      finished_of("\u1783", -5.0f),        finished_of("\u1784", -6.0f),
  };
  const auto outs = collect_exploratory_outputs(finished);
  std::vector<std::string> texts;
  for (const auto& o : outs) texts.push_back(o.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"\u1780", "\u1781", "\u17FF\u1780", "\u1782", "\u1783"}));
  // A tolerance is needed because the score has been multiplied and divided by the length.
  EXPECT_NEAR(outs[0].score, -0.9f, 1e-6);
}

TEST(MergeExploratoryOutput, AtMostOneNewText) {
  const PackedVocab vocab = vocab_of({"\u1780\u1781", "\u1782"});
  struct Case {
    const char* name;
    std::vector<std::string> constrained;
    std::vector<std::string> exploratory;
    std::vector<std::string> merged;
  };
  const Case cases[] = {
      {"stored words, empty texts and repeats are skipped",
       {"\u1782"},
       {"", "\u1780\u1781", "\u1782", "\u1780", "\u1783"},
       {"\u1782", "\u1780"}},  // a proper prefix of a stored word is not stored
      {"nothing new", {"\u1782"}, {"\u1780\u1781"}, {"\u1782"}},
      {"no constrained outputs", {}, {"\u1783", "\u1784"}, {"\u1783"}},
  };
  for (const auto& c : cases) {
    std::vector<NeuralOutput> constrained, exploratory;
    for (const auto& t : c.constrained) constrained.push_back({t, -1.0f});
    // Exploratory texts get the better score here, yet the expected lists keep them last: merging
    // appends and does not sort.
    for (const auto& t : c.exploratory) exploratory.push_back({t, -0.5f});
    std::vector<std::string> texts;
    for (const auto& o : merge_exploratory_output(constrained, exploratory, vocab)) {
      texts.push_back(o.text);
    }
    EXPECT_EQ(texts, c.merged) << c.name;
  }
  EXPECT_FALSE(is_vocabulary_word(vocab, "\u1780"));
  EXPECT_TRUE(is_vocabulary_word(vocab, "\u1780\u1781"));
}

}  // namespace
}  // namespace lotrevan
