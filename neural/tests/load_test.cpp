/*
 * Exercises model loading at two levels. The T5Load tests build a tiny weights image in memory and
 * bind it to a configuration, checking the resulting structure and which fault is reported first.
 * The LoadRoutes tests write real files and call load_model_and_vocab, which reads the vocabulary
 * first, then model.pack if it is there, otherwise config.json and model.safetensors. Failure
 * cases compare the whole error text, so they fix both the order of reading and the context added
 * on the way.
 */
#include "neural/src/load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "neural/src/model_pack.h"
#include "neural/src/safetensors.h"
#include "neural/tests/tiny_t5.h"
#include "neural/tests/vocab_writer.h"

namespace lotrevan {
namespace {

namespace fs = std::filesystem;
using testing::TinyT5;

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto b = std::as_bytes(std::span(text));
  return {b.begin(), b.end()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// loader can open it straight away. Existing content is replaced.
void write(const fs::path& path, std::span<const std::byte> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Takes the entries apart from the model so that a test can pair a configuration with an image
// that does not fit it. The image is a local here, so the returned model has to stay usable after
// it is gone.
NeuralResult<T5Model> load_image(const TinyT5& m, std::vector<SafetensorsEntry> entries) {
  auto image = SafetensorsImage::from_buffer(write_safetensors(entries));
  if (!image) return std::unexpected(image.error());
  auto config = parse_config_json(m.config_json());
  if (!config) return neural_error(config.error().display());
  return T5Model::load(WeightSource(*image), *config);
}

NeuralResult<T5Model> load_tiny(const TinyT5& m) { return load_image(m, m.entries()); }

TEST(T5Load, BindsTheStructureTheConfigurationImplies) {
  TinyT5 m;
  // The two stacks get different depths, so that mixing them up would show.
  m.layers = 3;
  m.decoder_layers = 2;
  auto model = load_tiny(m);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->encoder.blocks.size(), 3u);
  EXPECT_EQ(model->decoder.blocks.size(), 2u);
  EXPECT_FALSE(model->lm_head);
  // One embedding buffer for both stacks and the head.
  EXPECT_EQ(model->encoder.shared.buffer, model->shared.buffer);
  EXPECT_EQ(model->decoder.shared.buffer, model->shared.buffer);
  for (const auto* stack : {&model->encoder, &model->decoder}) {
    const bool decoder = stack == &model->decoder;
    for (std::size_t i = 0; i < stack->blocks.size(); ++i) {
      const T5Block& b = stack->blocks[i];
      EXPECT_EQ(b.is_decoder(), decoder);
      // Only the first block of a stack holds a bias table; cross attention, tested below, has
      // none in any block.
      EXPECT_EQ(b.self_attention.relative_attention_bias.has_value(), i == 0);
      EXPECT_EQ(b.self_attention.use_cache, decoder);
      if (decoder) {
        EXPECT_FALSE(b.cross_attention->relative_attention_bias);
        EXPECT_TRUE(b.cross_attention->use_cache);
      }
      EXPECT_EQ(b.self_attention.inner_dim, 4u);
      // An ungated feed-forward has the single weight wi; a gated one has the pair wi_0 and wi_1
      // instead.
      EXPECT_TRUE(b.feed_forward.wi && !b.feed_forward.wi_0 && !b.feed_forward.wi_1);
      EXPECT_FALSE(b.self_attention.kv_cache);
      EXPECT_EQ(b.self_attention_norm.epsilon, 1e-6);
    }
  }
  // Tensors land where their names say: the first value of shared.weight is 0.25.
  EXPECT_EQ(model->shared.values()[0], 0.25f);
  EXPECT_EQ(model->shared.shape, (Shape{6, 4}));

  // The second load flips tying, gating and embedding_as_shared together. The untied model must
  // now have a head of its own.
  m.tied = false;
  m.gated = true;
  m.embedding_as_shared = false;
  auto untied = load_tiny(m);
  ASSERT_TRUE(untied) << untied.error().display();
  ASSERT_TRUE(untied->lm_head);
  EXPECT_EQ(untied->lm_head->weight.shape, (Shape{6, 4}));
  EXPECT_TRUE(untied->encoder.blocks[0].feed_forward.gated);
  EXPECT_EQ(untied->encoder.blocks[0].feed_forward.activation, Activation::NewGelu);
}

// The tensor named is the one the loader failed on, which need not be the one removed: without
// shared.weight the message gives decoder.embed_tokens.weight.
TEST(T5Load, FirstFaultInReadOrderIsReported) {
  struct Case {
    const char* what;
    TinyT5 model;  // the configuration, and the image unless `change` replaces it
    std::function<void(std::vector<SafetensorsEntry>&)> change;
    std::string message;
  };
  // The name is copied into the returned function, which outlives this call. A name that matches
  // no entry removes nothing.
  auto drop = [](std::string name) {
    return [name](std::vector<SafetensorsEntry>& e) {
      std::erase_if(e, [&](const SafetensorsEntry& x) { return x.name == name; });
    };
  };
  auto keep = [](std::vector<SafetensorsEntry>&) {};
  TinyT5 plain;
  TinyT5 gated = plain;
  gated.gated = true;
  TinyT5 untied = plain;
  untied.tied = false;
  TinyT5 not_t5 = plain;
  // The matching case also removes shared.weight, so its assertion message shows that the flag is
  // tested before any embedding is looked up.
  not_t5.encoder_decoder = false;
  TinyT5 no_layers = plain;
  no_layers.layers = 0;
  const Case cases[] = {
      {"no embedding at all", plain, drop("shared.weight"),
       "cannot find tensor decoder.embed_tokens.weight"},
      {"decoder bias of block 0", plain,
       drop("decoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight"),
       "cannot find tensor decoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight"},
      {"plain configuration, gated image", plain,
       [&](std::vector<SafetensorsEntry>& e) { e = gated.entries(); },
       "cannot find tensor encoder.block.0.layer.1.DenseReluDense.wi.weight"},
      {"gated configuration, plain image", gated,
       [&](std::vector<SafetensorsEntry>& e) { e = plain.entries(); },
       "cannot find tensor encoder.block.0.layer.1.DenseReluDense.wi_0.weight"},
      {"untied without lm_head", untied, drop("lm_head.weight"),
       "cannot find tensor lm_head.weight"},
      {"two faults: the earlier tensor is named", plain,
       [&](std::vector<SafetensorsEntry>& e) {
         // The decoder tensor is removed first, yet the encoder's is named: the order of reading
         // decides, not the order of removal.
         drop("decoder.final_layer_norm.weight")(e);
         drop("encoder.block.1.layer.0.SelfAttention.k.weight")(e);
       },
       "cannot find tensor encoder.block.1.layer.0.SelfAttention.k.weight"},
      {"wrong shape", plain,
       [](std::vector<SafetensorsEntry>& e) {
         for (auto& x : e) {
           // Only the declared shape changes. 2 × 8 and 4 × 4 are both 16 values, so the byte
           // length still fits and the fault is left to the loader's shape check.
           if (x.name == "encoder.block.0.layer.0.SelfAttention.o.weight") x.shape = {2, 8};
         }
       },
       "shape mismatch for encoder.block.0.layer.0.SelfAttention.o.weight: expected [4, 4], got "
       "[2, 8]"},
      {"not an encoder-decoder", not_t5, drop("shared.weight"),
       "assertion failed: cfg.is_encoder_decoder"},
      {"no layers: only the final norms are read", no_layers, keep, ""},
  };
  for (const auto& c : cases) {
    auto entries = c.model.entries();
    c.change(entries);
    auto model = load_image(c.model, entries);
    // An empty message marks a case that must load.
    if (c.message.empty()) {
      EXPECT_TRUE(model) << c.what << ": " << model.error().display();
      continue;
    }
    ASSERT_FALSE(model) << c.what;
    EXPECT_EQ(model.error().alternate(), c.message) << c.what;
  }
}

TEST(T5Load, SizesAreCheckedBeforeAnyTensor) {
  struct Case {
    std::uint64_t vocab, d_model, heads, d_kv;
    const char* message;
  };
  // The first row multiplies to 2^64, which wraps to 0 in 64 bits, so overflow has to be told
  // apart from a real zero. The last row gives 2^63 values, which at 4 bytes each make 2^65 bytes.
  const Case cases[] = {
      {6, 4, 1ULL << 32, 1ULL << 32, "model size num_heads × d_kv overflows"},
      {6, 4, 0, 4, "model size num_heads × d_kv is zero"},
      {0, 4, 2, 2, "model size vocab_size × d_model is zero"},
      // Fits 64 bits as a count, not as a count of float bytes.
      {1ULL << 62, 2, 2, 2, "model size vocab_size × d_model overflows"},
  };
  // The image holds nothing: a size fault must come before the first tensor.
  const auto empty_image = SafetensorsImage::from_buffer(write_safetensors({}));
  ASSERT_TRUE(empty_image);
  for (const auto& c : cases) {
    Config config;
    // Set so that the encoder-decoder assertion does not answer before the size checks.
    config.is_encoder_decoder = true;
    config.vocab_size = c.vocab;
    config.d_model = c.d_model;
    config.num_heads = c.heads;
    config.d_kv = c.d_kv;
    auto model = T5Model::load(WeightSource(*empty_image), config);
    ASSERT_FALSE(model) << c.message;
    EXPECT_EQ(model.error().display(), c.message);
  }
}

// Gives each test a directory with a valid vocabulary and an empty model directory, to which the
// test adds its files. The members are public because the case functions reach them through a
// LoadRoutes reference, which protected access would not allow from a derived test class.
class LoadRoutes : public ::testing::Test {
 public:
  void SetUp() override {
    dir =
        fs::temp_directory_path() /
        ("lotrevan_load_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run under the same name would otherwise take part in the test.
    // Removing a path that is not there is no error.
    fs::remove_all(dir);
    fs::create_directories(dir / "model");
    vocab = (dir / "vocab.bin").string();
    write(vocab, testing::trie_of({"ab"}).bytes());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string model_dir() const { return (dir / "model").string(); }
  void write_plain(const TinyT5& m) {
    write(dir / "model" / "config.json", bytes_of(m.config_json()));
    write(dir / "model" / "model.safetensors", write_safetensors(m.entries()));
  }
  // Seals whatever it is given under the built-in key, so a test can put malformed sections inside
  // an authentic container.
  void write_pack(std::span<const std::byte> plaintext) {
    const std::array<std::byte, 12> nonce{};
    write(dir / "model" / "model.pack",
          seal_model_pack(plaintext, built_in_container_key(), nonce));
  }
  void write_good_pack(const TinyT5& m) {
    write_pack(model_pack_plaintext(bytes_of(m.config_json()), write_safetensors(m.entries())));
  }

  fs::path dir;
  std::string vocab;
};

TEST_F(LoadRoutes, PlainFilesLoad) {
  write_plain(TinyT5{});
  auto loaded = load_model_and_vocab(model_dir(), vocab);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_TRUE(loaded->packed_vocab.contains("ab"));
  EXPECT_EQ(loaded->network.encoder.blocks.size(), 2u);
}

TEST_F(LoadRoutes, ContainerWinsOverPlainFiles) {
  // One block, where the default model has two, so the count below shows which source was used.
  TinyT5 in_pack;
  in_pack.layers = 1;
  write_good_pack(in_pack);
  // Broken plain files are never opened.
  write(dir / "model" / "config.json", bytes_of("not json"));
  write(dir / "model" / "model.safetensors", bytes_of(""));
  auto loaded = load_model_and_vocab(model_dir(), vocab);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->network.encoder.blocks.size(), 1u);
}

// Some cases hold two faults to show the order: with the vocabulary missing and the model
// directory empty, the vocabulary is named. Context also depends on the route: a configuration
// refused from the pack carries a prefix, one refused from the plain file does not, and a missing
// model.safetensors is reported without its name.
TEST_F(LoadRoutes, FailuresCarryTheirContexts) {
  struct Case {
    const char* what;
    std::function<void(LoadRoutes&)> arrange;
    std::string alternate;
  };
  const std::string model = model_dir();
  const Case cases[] = {
      {"vocabulary missing, model directory empty", [](LoadRoutes& t) { fs::remove(t.vocab); },
       "reading packed vocab \"" + vocab + "\": No such file or directory (os error 2)"},
      {"vocabulary damaged, read before the model",
       [](LoadRoutes& t) { write(t.vocab, bytes_of("LRVTRI1")); },
       "packed vocab header is truncated"},
      {"model.pack is a directory; no fallback",
       [](LoadRoutes& t) {
         // Good plain files lie beside it, so the error shows that the mere presence of model.pack
         // settles the route, even when it cannot be read.
         t.write_plain(TinyT5{});
         fs::create_directory(t.dir / "model" / "model.pack");
       },
       "reading \"" + model + "/model.pack\": Is a directory (os error 21)"},
      {"container damaged",
       [](LoadRoutes& t) { write(t.dir / "model" / "model.pack", bytes_of("LRVPPK01")); },
       "decrypting model.pack: pack is too short to be valid"},
      {"container with empty sections",
       [](LoadRoutes& t) { t.write_pack(model_pack_plaintext({}, {})); },
       "config.json (from pack): EOF while parsing a value at line 1 column 0"},
      {"container with a bad weights section",
       [](LoadRoutes& t) {
         // The configuration is valid, so the failure comes from the weights: one byte is less
         // than the 8-byte length that opens a safetensors image.
         t.write_pack(model_pack_plaintext(bytes_of(TinyT5{}.config_json()), bytes_of("x")));
       },
       "safetensors image is too short for its header length"},
      {"config.json missing",
       [](LoadRoutes& t) {
         write(t.dir / "model" / "model.safetensors", write_safetensors(TinyT5{}.entries()));
       },
       "config.json: No such file or directory (os error 2)"},
      {"config.json not UTF-8",
       [](LoadRoutes& t) {
         t.write_plain(TinyT5{});
         // 0xFF occurs in no UTF-8 text, so the file is refused before its JSON is parsed.
         write(t.dir / "model" / "config.json", bytes_of("{\"\xFF\":1}"));
       },
       "config.json: stream did not contain valid UTF-8"},
      {"config.json refused",
       [](LoadRoutes& t) {
         t.write_plain(TinyT5{});
         write(t.dir / "model" / "config.json", bytes_of("{}"));
       },
       "missing field `vocab_size` at line 1 column 2"},
      {"model.safetensors missing",
       [](LoadRoutes& t) {
         t.write_plain(TinyT5{});
         fs::remove(t.dir / "model" / "model.safetensors");
       },
       "No such file or directory (os error 2)"},
      {"model.safetensors empty",
       [](LoadRoutes& t) {
         t.write_plain(TinyT5{});
         write(t.dir / "model" / "model.safetensors", bytes_of(""));
       },
       "safetensors image is too short for its header length"},
  };
  for (const auto& c : cases) {
    // One fixture object serves the whole table, and cases delete or damage the vocabulary as well
    // as the model files, so both are rebuilt before each arrange.
    fs::remove_all(dir / "model");
    fs::create_directories(dir / "model");
    write(vocab, testing::trie_of({"ab"}).bytes());
    c.arrange(*this);
    auto loaded = load_model_and_vocab(model_dir(), vocab);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().alternate(), c.alternate) << c.what;
  }
}

}  // namespace
}  // namespace lotrevan
