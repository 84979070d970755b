// One neural proposal request for a 14-character input on random models of plausible size:
// cold (a fresh provider, so the load is included) and warm (the model already loaded). A
// request uses two threads: the exploratory pass runs beside the constrained one; each does
// its products on its own thread (Eigen is built without OpenMP here). A random model never
// satisfies the exploratory stop rule, so that pass always runs its full 47 steps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "neural/src/provider.h"
#include "neural/tests/vocab_writer.h"
#include "tools/pack/src/pack_writer.h"

namespace {

using namespace lotrevan;
namespace fs = std::filesystem;

// One model shape. The ff text goes into config.json as it stands, and its prefix also decides
// which feed-forward tensors are written.
struct Size {
  std::size_t d_model, heads, d_ff;
  const char* ff;
};

// Keyed by d_model, which is also the benchmark argument; an argument without an entry makes at()
// throw. Both sizes give 64 values per head (256 / 4 and 512 / 8).
const std::map<std::int64_t, Size> kSizes = {
    {256, {256, 4, 1024, "gated-gelu"}},
    {512, {512, 8, 2048, "relu"}},
};

constexpr std::size_t kVocab = 384;
constexpr std::size_t kLayers = 6;
constexpr std::size_t kBuckets = 32;

// A fixed seed makes the weights the same in every run, so timings compare like with like.
struct Random {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  float next() {  // roughly normal: a sum of four uniforms, centred
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
      // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // Keeps the top 24 bits, which a float holds exactly, and scales them to 0 up to but not
      // including 1.
      sum += static_cast<float>(state >> 40) / static_cast<float>(1u << 24);
    }
    // Four uniforms have mean 2 and standard deviation about 0.58, so the factor 1.7 brings the
    // spread close to 1. Results stay within about 3.4 of zero.
    return (sum - 2.0f) * 1.7f;
  }
};

void write_bytes(const fs::path& path, std::span<const std::byte> bytes) {
  // The temporary stream is closed at the end of the statement, so the file is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A model directory and vocabulary for one size, written once per process.
struct ModelFiles {
  std::string dir, vocab;
};

// Both benchmarks call this before their timed loop, so writing the files is not measured. The
// returned reference stays valid when the other size is added later, because std::map does not
// move its elements.
const ModelFiles& model_files(std::int64_t d_model) {
  static std::map<std::int64_t, ModelFiles> made;
  if (auto it = made.find(d_model); it != made.end()) return it->second;
  const Size s = kSizes.at(d_model);
  const fs::path dir =
      fs::temp_directory_path() / ("lotrevan_neural_bench_" + std::to_string(d_model));
  fs::create_directories(dir);
  // The heads together span d_model again (4 * 64 = 256), so the attention matrices are square.
  // d_model must be divisible by heads.
  const std::size_t inner = s.d_model, d_kv = s.d_model / s.heads;
  const bool gated = std::string_view(s.ff).starts_with("gated");
  // These numbers must agree with the tensor shapes added below; both come from the same Size and
  // constants.
  std::ofstream(dir / "config.json")
      << "{\"vocab_size\":" << kVocab << ",\"d_model\":" << s.d_model << ",\"d_kv\":" << d_kv
      << ",\"d_ff\":" << s.d_ff << ",\"num_layers\":" << kLayers << ",\"num_heads\":" << s.heads
      << ",\"relative_attention_num_buckets\":" << kBuckets
      << ",\"dropout_rate\":0.1,\"layer_norm_epsilon\":1e-6,\"initializer_factor\":1.0,"
         "\"feed_forward_proj\":\""
      << s.ff << "\",\"is_encoder_decoder\":true,\"pad_token_id\":0,\"eos_token_id\":1}";

  // One generator feeds all tensors in turn, so adding or reordering a tensor changes the values
  // of those after it.
  Random rng;
  std::vector<SafetensorsEntry> entries;
  // A scale of 0 is a marker: it fills the tensor with ones, as used for the layer norms, and
  // draws nothing from the generator. A one-dimensional shape counts as having one column.
  auto add = [&](std::string name, Shape shape, float scale) {
    std::vector<float> values(shape[0] * (shape.size() > 1 ? shape[1] : 1));
    for (auto& v : values) v = scale == 0.0f ? 1.0f : rng.next() * scale;
    entries.push_back(f32_entry(std::move(name), std::move(shape), values));
  };
  // Summing d_model products of unit-variance inputs would grow the spread by sqrt(d_model); this
  // scale cancels that. For 256 it is 1/16.
  const float in_scale = 1.0f / std::sqrt(static_cast<float>(s.d_model));
  add("shared.weight", {kVocab, s.d_model}, 1.0f);
  for (const char* stack : {"encoder", "decoder"}) {
    const bool decoder = std::string_view(stack) == "decoder";
    for (std::size_t i = 0; i < kLayers; ++i) {
      const std::string b = std::string(stack) + ".block." + std::to_string(i);
      std::vector<std::string> attentions{b + ".layer.0.SelfAttention"};
      // The decoder's extra attention takes layer.1, which pushes its feed-forward part to layer.2
      // below.
      if (decoder) attentions.push_back(b + ".layer.1.EncDecAttention");
      for (std::size_t a = 0; a < attentions.size(); ++a) {
        for (const char* n : {"q", "k", "v", "o"}) {
          add(attentions[a] + "." + n + ".weight", {inner, s.d_model}, in_scale);
        }
        // Only the self-attention of the first block in each stack gets the bias table, as in T5,
        // where later blocks reuse it.
        if (a == 0 && i == 0)
          add(attentions[a] + ".relative_attention_bias.weight", {kBuckets, s.heads}, 0.5f);
      }
      add(b + ".layer.0.layer_norm.weight", {s.d_model}, 0.0f);
      if (decoder) add(b + ".layer.1.layer_norm.weight", {s.d_model}, 0.0f);
      const std::string ff = b + (decoder ? ".layer.2" : ".layer.1");
      add(ff + ".layer_norm.weight", {s.d_model}, 0.0f);
      for (const char* n :
           gated ? std::vector<const char*>{"wi_0", "wi_1"} : std::vector<const char*>{"wi"}) {
        add(ff + ".DenseReluDense." + n + ".weight", {s.d_ff, s.d_model}, in_scale);
      }
      // The output matrix has the reverse shape and sums over d_ff inputs, so its scale follows
      // d_ff: 1/32 for 1024.
      add(ff + ".DenseReluDense.wo.weight", {s.d_model, s.d_ff},
          1.0f / std::sqrt(static_cast<float>(s.d_ff)));
    }
    add(std::string(stack) + ".final_layer_norm.weight", {s.d_model}, 0.0f);
  }
  write_bytes(dir / "model.safetensors", write_safetensors(entries));
  write_bytes(dir / "vocab.lrvtri",
              testing::trie_of(testing::synthetic_khmer_words(20000)).bytes());
  // The entry is stored only after all files are written, and the assignment yields a reference to
  // the stored element, not to a temporary.
  return made[d_model] = ModelFiles{dir.string(), (dir / "vocab.lrvtri").string()};
}

// Both texts have 14 characters, matching the final 14; change them together.
const SpanRequest kRequest{"chhnamthmeyyyy", "chhnamthmeyyyy", 0, 14};

void BM_ProposalCold(benchmark::State& state) {
  const ModelFiles& files = model_files(state.range(0));
  for (auto _ : state) {
    // Building the provider inside the loop puts the load, and the provider's destruction, into
    // every iteration. The system's file cache is not cleared, so this is not a cold disk read.
    const PelorProvider provider(files.dir, files.vocab);
    auto proposals = provider.propose_candidates(kRequest);
    if (proposals.empty()) state.SkipWithError("no proposals");
    benchmark::DoNotOptimize(proposals);
  }
}

void BM_ProposalWarm(benchmark::State& state) {
  const ModelFiles& files = model_files(state.range(0));
  const PelorProvider provider(files.dir, files.vocab);
  // This untimed request gets the model loaded before the loop starts, and checks that the input
  // yields proposals at all.
  if (provider.propose_candidates(kRequest).empty()) state.SkipWithError("no proposals");
  for (auto _ : state) {
    auto proposals = provider.propose_candidates(kRequest);
    benchmark::DoNotOptimize(proposals);
  }
  // Takes ownership of the returned array and frees it with delete[] after the label is set.
  std::unique_ptr<char[]> status(last_status_c_string());
  state.SetLabel(status.get());
}

// Three fixed iterations limit the repeated loads, while the warm case runs for at least two
// seconds to steady its mean.
BENCHMARK(BM_ProposalCold)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProposalWarm)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
