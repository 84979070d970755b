// The network and both searches against values computed independently in numpy
// (tools/neural/make_fixtures.py): each reference decoder step there reruns the whole masked
// decoder, so the cached, reordered path here is checked against a computation without caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "neural/src/load.h"
#include "neural/src/search.h"
#include "neural/src/t5_model.h"
#include "neural/src/tensor_ops.h"

namespace lotrevan {
namespace {

// Both fixture models share this vocabulary. The path is relative, as is the fixture directory
// built in SetUp, so the tests must run from the directory that contains neural/.
constexpr const char* kVocab = "neural/tests/fixtures/vocab.lrvtri";

// Decodes two hex digits per byte, so "4869" gives "Hi". The reference is split on whitespace,
// where an empty field would vanish, so "-" stands for the empty string. A trailing odd digit is
// dropped, and a pair that does not start as a number makes std::stoi throw.
std::string unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One decoder step over the beam. parents holds, for each new row, the row of the previous step it
// continues, and is empty when the step starts from a fresh decoder. tokens has one id per row,
// and logits is flat, row after row.
struct Step {
  std::vector<std::uint32_t> parents;
  std::vector<std::uint32_t> tokens;
  std::size_t rows = 0;
  std::vector<float> logits;
};

struct Finished {
  std::vector<std::uint32_t> tokens;
  float score = 0.0f;
};

// Expected results for one input span. finished holds the token sequences of the exploratory
// search, explored the texts collected from them.
struct SpanReference {
  std::vector<float> encoder;
  std::vector<NeuralOutput> constrained;
  std::vector<Finished> finished;
  std::vector<NeuralOutput> explored;
};

// spans keeps the order of the encoder lines, which the map would lose to sorting. The steps carry
// no span of their own; the tests run them on spans[0].
struct Reference {
  std::vector<std::string> spans;
  std::map<std::string, SpanReference> by_span;
  std::vector<Step> steps;
};

// Consumes the rest of the line, so it must be the last read from it. Words go through strtof
// because it also accepts forms such as hexadecimal floats, inf and nan, which stream extraction
// need not.
std::vector<float> read_floats(std::istringstream& in) {
  std::vector<float> out;
  std::string word;
  while (in >> word) out.push_back(std::strtof(word.c_str(), nullptr));
  return out;
}

// Reads one record per line, chosen by its first word. span and outputs outlive the line: an "out"
// or "finished" record belongs to the header before it, so the order of lines matters and an "out"
// line needs a header above it.
Reference read_reference(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  Reference ref;
  std::string line, span;
  std::vector<NeuralOutput>* outputs = nullptr;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "encoder") {
      std::string hex;
      std::size_t n, d;
      in >> hex >> n >> d;
      ref.spans.push_back(unhex(hex));
      ref.by_span[unhex(hex)].encoder = read_floats(in);
    } else if (key == "step") {
      Step step;
      std::string word;
      in >> word >> word;  // index, "parents"
      while (in >> word && word != ";") step.parents.push_back(std::stoul(word));
      in >> word;  // "tokens"
      while (in >> word && word != ";") step.tokens.push_back(std::stoul(word));
      // The row width v is read only to step past it; the test takes the expected width from the
      // model's embedding instead.
      std::size_t v;
      in >> word >> step.rows >> v;
      step.logits = read_floats(in);
      ref.steps.push_back(std::move(step));
    } else if (key == "constrained" || key == "exploratory") {
      std::string hex;
      in >> hex;
      span = unhex(hex);
      // Either header selects the span, and "out" lines go to its constrained list until an
      // "explored" line redirects them.
      outputs = &ref.by_span[span].constrained;
    } else if (key == "explored") {
      outputs = &ref.by_span[span].explored;
    } else if (key == "out") {
      std::string hex, score;
      in >> hex >> score;
      outputs->push_back({unhex(hex), std::strtof(score.c_str(), nullptr)});
    } else if (key == "finished") {
      Finished f;
      std::size_t length;
      std::string score, word;
      in >> length >> score;
      f.score = std::strtof(score.c_str(), nullptr);
      while (in >> word) f.tokens.push_back(std::stoul(word));
      ref.by_span[span].finished.push_back(std::move(f));
    }
  }
  return ref;
}

// Relative to the value, or for values that come out of cancellation, to the largest
// magnitude of the tensor they belong to.
bool near(float actual, float expected, float scale = 1.0f) {
  // With the default scale the tolerance never drops below 1e-5: an expected 0.001 may be off by
  // 1e-5, an expected 50 by 5e-4. A NaN makes the comparison false and so counts as a mismatch.
  return std::fabs(actual - expected) <= 1e-5f * std::max(std::fabs(expected), scale);
}

void expect_values_near(std::span<const float> actual, std::span<const float> expected,
                        const std::string& what) {
  // Guards the indexing below. A fatal assertion in a helper leaves only the helper, so the
  // calling test carries on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  float scale = 1.0f;
  for (const float e : expected) scale = std::max(scale, std::fabs(e));
  std::size_t bad = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // bad rises only on a mismatch, and the first five are reported, so a wholly wrong tensor does
    // not flood the log.
    if (!near(actual[i], expected[i], scale) && bad++ < 5) {
      ADD_FAILURE() << what << " [" << i << "]: " << actual[i] << " vs " << expected[i];
    }
  }
}

// Appends k whole copies and multiplies the first dimension: shape (1, 7, 4) with k = 3 becomes
// (3, 7, 4). For a batch of one this gives each beam row the same encoder output.
Tensor repeat_rows(const Tensor& t, std::size_t k) {
  std::vector<float> values;
  for (std::size_t i = 0; i < k; ++i)
    values.insert(values.end(), t.values().begin(), t.values().end());
  Shape shape = t.shape;
  shape[0] *= k;
  return *Tensor::from_values(std::move(values), shape);
}

// The width comes from the first row, so the rows must have equal length or the shape would
// disagree with the number of values. No rows give shape (0, 0).
IdTensor ids_of(const std::vector<std::vector<std::uint32_t>>& rows) {
  IdTensor ids{{}, Shape{rows.size(), rows.empty() ? 0 : rows[0].size()}};
  for (const auto& r : rows) ids.values.insert(ids.values.end(), r.begin(), r.end());
  return ids;
}

class T5Parity : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string dir = std::string("neural/tests/fixtures/") + GetParam();
    auto loaded = load_model_and_vocab(dir, kVocab);
    ASSERT_TRUE(loaded) << loaded.error().alternate();
    model_.emplace(std::move(*loaded));
    ref_ = read_reference(dir + "/reference.txt");
    // Several tests index spans[0] without checking.
    ASSERT_FALSE(ref_.spans.empty());
  }

  // Starts a new pass: the decoder caches are emptied along with the encoder's, since cached
  // positions from an earlier span or test loop would otherwise count as a prefix of the next
  // decode. Call it before the first decode, not between steps.
  Tensor encode(const std::string& span) {
    T5Model& net = model_->network;
    clear_kv_caches(net.encoder.blocks);
    clear_kv_caches(net.decoder.blocks);
    const auto ids = encode_input(span);
    auto enc = net.encoder.forward(IdTensor{ids, Shape{1, ids.size()}}, std::nullopt);
    EXPECT_TRUE(enc) << enc.error().alternate();
    return *enc;
  }

  std::optional<LoadedModel> model_;
  Reference ref_;
};

TEST_P(T5Parity, EncoderOutputs) {
  for (const auto& span : ref_.spans) {
    const Tensor enc = encode(span);
    expect_values_near(enc.values(), ref_.by_span[span].encoder, "encoder " + span);
  }
}

// Five cached steps with reorders in between, once with the encoder output repeated over the
// beam every step (the step-wise form) and once with its single row, whose cross-attention
// keys and values are projected once for the pass.
TEST_P(T5Parity, CachedDecoderStepsWithReorders) {
  for (const bool repeated : {true, false}) {
    const Tensor enc = encode(ref_.spans[0]);
    T5Model& net = model_->network;
    for (std::size_t s = 0; s < ref_.steps.size(); ++s) {
      const Step& step = ref_.steps[s];
      // The caches must be reordered before decoding, because the step's tokens are already in the
      // new row order. Parents {0, 0, 1} turn two cached rows into three, the first one
      // duplicated.
      if (!step.parents.empty()) {
        const IdTensor parents{step.parents, Shape{step.parents.size()}};
        ASSERT_TRUE(reorder_kv_caches(net.decoder.blocks, parents));
      }
      const IdTensor ids{step.tokens, Shape{step.tokens.size(), 1}};
      auto logits = net.decode(ids, repeated ? repeat_rows(enc, step.tokens.size()) : enc);
      ASSERT_TRUE(logits) << logits.error().alternate();
      // Logits come back for the last position only, one row of vocabulary size per beam row.
      ASSERT_EQ(logits->shape, (Shape{step.rows, model_->network.shared.dim(0)}));
      expect_values_near(logits->values(), step.logits,
                         "step " + std::to_string(s) + (repeated ? " repeated" : " single"));
    }
  }
}

// The last cached step equals the last position of one masked pass over the whole sequences.
TEST_P(T5Parity, CachedStepsMatchOneMaskedPass) {
  // The full token sequences behind the cached rows. They follow the same parents as the caches,
  // so row i here and cached row i describe the same prefix.
  std::vector<std::vector<std::uint32_t>> seqs;
  Tensor enc = encode(ref_.spans[0]);
  T5Model& net = model_->network;
  NeuralResult<Tensor> cached = neural_error("no step");
  for (const Step& step : ref_.steps) {
    if (!step.parents.empty()) {
      std::vector<std::vector<std::uint32_t>> next;
      for (auto p : step.parents) next.push_back(seqs[p]);
      seqs = std::move(next);
      ASSERT_TRUE(
          reorder_kv_caches(net.decoder.blocks, IdTensor{step.parents, {step.parents.size()}}));
    } else {
      // A step without parents begins with one empty sequence, matching a beam of a single row.
      seqs.assign(1, {});
    }
    for (std::size_t i = 0; i < seqs.size(); ++i) seqs[i].push_back(step.tokens[i]);
    cached = net.decode(IdTensor{step.tokens, Shape{step.tokens.size(), 1}}, enc);
    ASSERT_TRUE(cached);
  }
  // Encoding again is needed for its side effect: it empties the decoder caches, without which the
  // multi-position pass below would be rejected.
  enc = encode(ref_.spans[0]);
  auto full = net.decode(ids_of(seqs), repeat_rows(enc, seqs.size()));
  ASSERT_TRUE(full) << full.error().alternate();
  expect_values_near(cached->values(), full->values(), "cached against full");
  // A second multi-position pass on the filled caches no longer fits the causal mask.
  EXPECT_FALSE(net.decode(ids_of(seqs), repeat_rows(enc, seqs.size())));
}

// Nothing clears the caches between spans here, so the later spans also check that a search is not
// affected by the one before it. Order and texts must match exactly, scores within the tolerance.
TEST_P(T5Parity, ConstrainedSearch) {
  for (const auto& span : ref_.spans) {
    auto outs = constrained_beam_search(model_->network, model_->packed_vocab, span);
    ASSERT_TRUE(outs) << outs.error().alternate();
    const auto& want = ref_.by_span[span].constrained;
    ASSERT_EQ(outs->size(), want.size()) << span;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*outs)[i].text, want[i].text) << span << " #" << i;
      EXPECT_TRUE(near((*outs)[i].score, want[i].score))
          << (*outs)[i].score << " " << want[i].score;
    }
  }
}

// Checks two stages separately: the token sequences and scores found by the search, then the texts
// collected from those same sequences. A failure in the second part alone points to the collection
// step.
TEST_P(T5Parity, ExploratorySearch) {
  for (const auto& span : ref_.spans) {
    auto finished = exploratory_search(t5_search_network(model_->network), span);
    ASSERT_TRUE(finished) << finished.error().alternate();
    const auto& want = ref_.by_span[span].finished;
    ASSERT_EQ(finished->size(), want.size()) << span;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*finished)[i].tokens, want[i].tokens) << span << " #" << i;
      EXPECT_TRUE(near((*finished)[i].score, want[i].score));
    }
    const auto outs = collect_exploratory_outputs(*finished);
    const auto& explored = ref_.by_span[span].explored;
    ASSERT_EQ(outs.size(), explored.size());
    // Scores were already compared on the finished sequences, so only the texts are compared here.
    for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i].text, explored[i].text);
  }
}

// Runs each test above once per fixture directory, with the model loaded afresh each time by
// SetUp.
INSTANTIATE_TEST_SUITE_P(Fixtures, T5Parity, ::testing::Values("tiny_gated", "tiny_plain"));

}  // namespace
}  // namespace lotrevan
