#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/src/neural_error.h"
#include "neural/src/packed_vocab.h"
#include "neural/src/tensor.h"

// The two beam searches of a proposal request over the byte-level model: a constrained pass
// that spells only words of the packed vocabulary, and an exploratory pass over every byte.
namespace lotrevan {

struct T5Model;

inline constexpr std::uint32_t START_TOKEN = 0;
inline constexpr std::uint32_t END_TOKEN = 1;
inline constexpr std::uint32_t BYTE_TOKEN_OFFSET = 3;
inline constexpr std::size_t BEAM_WIDTH = 5;
inline constexpr std::size_t MAX_HYPOTHESIS_TOKENS = 48;
inline constexpr std::string_view TASK_PREFIX = "2km: ";

struct BeamHypothesis {
  std::vector<std::uint32_t> tokens;  // START_TOKEN first
  float score = 0.0f;                 // sum of the log-probabilities after the start token
  std::uint32_t node = 0;             // trie node of the bytes so far (constrained pass)
};

struct BeamExpansion {
  std::uint64_t hypothesis = 0;  // index into the current beam
  std::uint32_t token = 0;
  float score = 0.0f;
};

struct FinishedHypothesis {
  std::vector<std::uint32_t> tokens;  // start token first, no end token
  std::uint64_t length = 0;           // tokens.size(): the bytes plus the end token
  float score = 0.0f;
};

struct NeuralOutput {
  std::string text;
  float score = 0.0f;  // mean log-probability per predicted token

  friend bool operator==(const NeuralOutput&, const NeuralOutput&) = default;
};

// What a pass needs of the network: `start` runs the encoder once on the input ids (after
// clearing the caches), `step` gives the next-token logits (k, V) of every hypothesis of the
// beam, `reorder` makes row j of the decoder's caches the former row parents[j].
struct SearchNetwork {
  std::function<NeuralResult<void>(const IdTensor& input_ids)> start;
  std::function<NeuralResult<Tensor>(std::span<const BeamHypothesis> beam)> step;
  std::function<NeuralResult<void>(const IdTensor& parents)> reorder;
};

// The T5 model behind a pass: the encoder output is computed once and shared by every step.
SearchNetwork t5_search_network(T5Model& model);

// "2km: " and the fully lower-cased span as byte tokens, then END_TOKEN.
std::vector<std::uint32_t> encode_input(std::string_view span);

// ln Σ exp(row), from the largest non-NaN entry, summed in index order from −0.0.
float log_sum_exp(std::span<const float> row);

// Whether a comes before b: the higher score under IEEE totalOrder, then the smaller token,
// then the smaller hypothesis index.
bool compare_expansions(const BeamExpansion& a, const BeamExpansion& b);

// An unsigned key that orders floats as IEEE totalOrder does.
std::uint32_t total_order_key(float value);

// Score per token of a finished hypothesis.
float score_per_token(const FinishedHypothesis& finished);

// Position of the smallest score per token (the first of equals); the list is not empty.
std::size_t worst_finished_index(std::span<const FinishedHypothesis> finished);

// The first five entries as texts: bytes (t − 3) mod 256, ill-formed UTF-8 replaced by U+FFFD.
std::vector<NeuralOutput> hypotheses_to_texts(std::span<const FinishedHypothesis> sorted);

// UTF-8 decoding that replaces each maximal ill-formed subsequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The constrained pass: at most five vocabulary words, best first.
NeuralResult<std::vector<NeuralOutput>> constrained_beam_search(const SearchNetwork& network,
                                                                const PackedVocab& vocab,
                                                                std::string_view span);
NeuralResult<std::vector<NeuralOutput>> constrained_beam_search(T5Model& model,
                                                                const PackedVocab& vocab,
                                                                std::string_view span);

// The exploratory pass's finished hypotheses, in the order they finished.
NeuralResult<std::vector<FinishedHypothesis>> exploratory_search(const SearchNetwork& network,
                                                                 std::string_view span);
// At most five distinct, well-formed, all-Khmer texts of the finished list, best first.
std::vector<NeuralOutput> collect_exploratory_outputs(std::span<const FinishedHypothesis> finished);
NeuralResult<std::vector<NeuralOutput>> exploratory_decode(const SearchNetwork& network,
                                                           std::string_view span);
NeuralResult<std::vector<NeuralOutput>> exploratory_decode(T5Model& model, std::string_view span);

// Whether the text's bytes walk from the root to a flagged node; any fault is a no.
bool is_vocabulary_word(const PackedVocab& vocab, std::string_view text);

// The constrained outputs followed by the first exploratory one that is not empty, not a
// vocabulary word and not already proposed.
std::vector<NeuralOutput> merge_exploratory_output(std::vector<NeuralOutput> constrained,
                                                   std::vector<NeuralOutput> exploratory,
                                                   const PackedVocab& vocab);

}  // namespace lotrevan
