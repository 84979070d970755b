// Reading the neural model's files: vocabulary validation throughput, and a
// model of about 50 MB loaded from an encrypted container against the same
// model from config.json and a mapped model.safetensors. Peak memory of one
// load is measured in a child process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/proc_status.h"
#include "neural/src/load.h"
#include "neural/src/packed_vocab.h"
#include "neural/tests/tiny_t5.h"
#include "neural/tests/vocab_writer.h"
#include "tools/pack/src/pack_writer.h"

namespace {

using namespace lotrevan;
using lotrevan::bench::status_kb;
namespace fs = std::filesystem;

void BM_VocabValidate(benchmark::State& state) {
  const auto bytes = testing::trie_of(testing::synthetic_khmer_words(state.range(0))).bytes();
  for (auto _ : state) {
    auto vocab = PackedVocab::from_bytes(bytes);
    benchmark::DoNotOptimize(vocab);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_VocabValidate)->Arg(10'000)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

void write_file(const fs::path& path, std::span<const std::byte> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// One model of about 54 MB of f32 weights, written both ways once.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("lotrevan_load_bench_" + std::to_string(getpid()));
  std::size_t weight_bytes = 0;

  Fixture() {
    testing::TinyT5 m;
    m.vocab = 384;
    m.d_model = 512;
    m.d_kv = 64;
    m.heads = 8;
    m.d_ff = 1024;
    m.buckets = 32;
    m.layers = 2;
    m.decoder_layers = 3;
    const auto image = write_safetensors(m.entries());
    weight_bytes = image.size();
    const std::string config = m.config_json();
    const auto config_bytes = std::as_bytes(std::span(config));
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "pack");
    write_file(dir / "files" / "config.json", config_bytes);
    write_file(dir / "files" / "model.safetensors", image);
    write_file(dir / "pack" / "model.pack",
               seal_model_pack(model_pack_plaintext(config_bytes, image), built_in_container_key(),
                               random_model_pack_nonce()));
    write_file(dir / "vocab.bin", testing::trie_of({"ab"}).bytes());
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Peak resident memory that one load adds, measured in a fresh child: its peak
// minus what it held when it started.
double child_peak_mb(const std::string& model_dir) {
  const std::string vocab = (fixture().dir / "vocab.bin").string();
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long start = status_kb("VmRSS");
    auto loaded = load_model_and_vocab(model_dir, vocab);
    const double mb = loaded ? static_cast<double>(status_kb("VmHWM") - start) / 1024.0 : -1.0;
    (void)!write(fds[1], &mb, sizeof mb);
    _exit(0);
  }
  close(fds[1]);
  double mb = -1.0;
  if (read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1.0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return mb;
}

void load_route(benchmark::State& state, const char* sub) {
  const std::string model_dir = (fixture().dir / sub).string();
  const std::string vocab = (fixture().dir / "vocab.bin").string();
  // Measured before this process has loaded anything itself.
  const double peak = child_peak_mb(model_dir);
  for (auto _ : state) {
    auto loaded = load_model_and_vocab(model_dir, vocab);
    if (!loaded) state.SkipWithError(loaded.error().alternate().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["weights_mb"] = static_cast<double>(fixture().weight_bytes) / 1e6;
  state.counters["peak_mb"] = peak;
}

void BM_LoadContainer(benchmark::State& state) { load_route(state, "pack"); }
void BM_LoadMappedFiles(benchmark::State& state) { load_route(state, "files"); }
BENCHMARK(BM_LoadContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMappedFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
