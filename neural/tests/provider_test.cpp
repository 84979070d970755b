/*
 * Checks how a provider comes to be registered and what it reports about itself before any model
 * is loaded. provider_from_env reads two environment variables, looks for the files, and either
 * fills a process-wide slot or leaves it empty, with a warning when the variables are set but
 * files are missing. Environment, slot, status text and log sink are all shared by the process, so
 * each test starts by clearing the variables and the captured lines. The slot and the status can't
 * be reset that way, which makes the order of the tests matter.
 */
#include "neural/src/provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/src/structured_log.h"
#include "neural/src/file_access.h"

namespace lotrevan {
namespace {

namespace fs = std::filesystem;

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

// Installed as the log sink in SetUpTestSuite. The text is copied because it outlives the call in
// g_lines.
void capture(std::string_view line) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(line);
}

std::vector<std::string> take_lines() {
  std::lock_guard lock(g_lines_mutex);
  // Reads and empties the list under one lock, so a line can't be lost between the two.
  return std::exchange(g_lines, {});
}

std::string take_status() {
  // The caller owns the returned array. The tests expect an empty text, not a null pointer, when
  // there is nothing to report.
  std::unique_ptr<char[]> text(last_status_c_string());
  return text.get();
}

// The slot is process-wide and written once, so the tests run in this order
// and only the last one fills it.
class Provider : public ::testing::Test {
 public:
  static void SetUpTestSuite() { install_structured_log(default_log_filter(), false, capture); }

  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("lotrevan_provider_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir / "model");
    // One byte is enough: registration asks whether the vocabulary exists and does not parse it.
    std::ofstream(dir / "vocab.bin") << "x";
    // Variables set by an earlier test or by the surrounding shell would otherwise decide the
    // result.
    unsetenv("LOTREVAN_PELOR_MODEL_DIR");
    unsetenv("LOTREVAN_PELOR_VOCAB");
    take_lines();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string model() const { return (dir / "model").string(); }
  std::string vocab() const { return (dir / "vocab.bin").string(); }

  fs::path dir;
};

TEST_F(Provider, ModelFilesAreLookedForByName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    bool present;
  };
  // Either model.safetensors or model.pack is enough, and config.json alone is not. Existence is
  // all that counts, so a directory passes, while a link is followed and fails if its target is
  // gone.
  const Case cases[] = {
      {"empty directory", [](const fs::path&) {}, false},
      {"only config.json", [](const fs::path& d) { std::ofstream(d / "config.json") << "{}"; },
       false},
      {"only model.safetensors",
       [](const fs::path& d) { std::ofstream(d / "model.safetensors") << ""; }, true},
      {"a directory named model.pack",
       [](const fs::path& d) { fs::create_directory(d / "model.pack"); }, true},
      {"a dangling link named model.pack",
       [](const fs::path& d) { fs::create_symlink(d / "gone", d / "model.pack"); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty directory, or a file from the previous case would satisfy the
    // next one.
    fs::remove_all(dir / "model");
    fs::create_directories(dir / "model");
    c.arrange(dir / "model");
    EXPECT_EQ(model_files_present(model()), c.present) << c.what;
  }
  EXPECT_FALSE(model_files_present("/nonexistent/lotrevan"));
}

// Has to run before the test that writes to the status, since nothing here resets it.
TEST_F(Provider, StatusIsEmptyBeforeAnyRun) { EXPECT_EQ(take_status(), ""); }

TEST_F(Provider, AbsentVariablesRegisterNothingAndLogNothing) {
  // The model file is in place, so the refusals below can only come from the variables.
  std::ofstream(dir / "model" / "model.safetensors") << "";
  EXPECT_FALSE(provider_from_env());
  setenv("LOTREVAN_PELOR_MODEL_DIR", model().c_str(), 1);
  EXPECT_FALSE(provider_from_env());
  // A value that is not UTF-8 counts as unset.
  setenv("LOTREVAN_PELOR_VOCAB", (vocab() + "\xFF").c_str(), 1);
  EXPECT_FALSE(provider_from_env());
  unsetenv("LOTREVAN_PELOR_MODEL_DIR");
  setenv("LOTREVAN_PELOR_VOCAB", vocab().c_str(), 1);
  EXPECT_FALSE(provider_from_env());
  // Unset variables are the normal way to run without a model, so silence is part of the contract.
  EXPECT_TRUE(take_lines().empty());
  EXPECT_EQ(global_span_proposer(), nullptr);
}

TEST_F(Provider, MissingFilesWarnWithBothPathsInDebugForm) {
  struct Case {
    std::string model_dir;
    std::string vocab;
  };
  // Makes model() pass the model check, which leaves the vocabulary as the only thing missing in
  // the second and third cases.
  std::ofstream(dir / "model" / "model.pack") << "";
  const fs::path odd = dir / "odd \"dir\\";
  fs::create_directories(odd);
  const Case cases[] = {
      {(dir / "empty").string(), vocab()},               // no model files
      {model(), (dir / "missing.bin").string()},         // no vocabulary
      {model(), ""},                                     // an empty path never exists
      {odd.string(), (dir / "tab\there.bin").string()},  // quotes, backslash and tab escaped
  };
  for (const auto& c : cases) {
    setenv("LOTREVAN_PELOR_MODEL_DIR", c.model_dir.c_str(), 1);
    setenv("LOTREVAN_PELOR_VOCAB", c.vocab.c_str(), 1);
    EXPECT_FALSE(provider_from_env()) << c.model_dir;
    const auto lines = take_lines();
    // One warning per attempt, naming both paths even when just one of them is missing.
    ASSERT_EQ(lines.size(), 1u) << c.model_dir;
    const std::string& line = lines[0];
    EXPECT_NE(line.find(" WARN "), std::string::npos) << line;
    EXPECT_NE(line.find("lotrevan_pelor"), std::string::npos) << line;
    // The expected text uses path_debug_form itself, so this proves only that the message applies
    // it. The escaping is pinned by literals after the loop.
    const std::string expected = "pelor model/vocab not found; staying on Standard decoding dir=" +
                                 path_debug_form(c.model_dir) +
                                 " vocab=" + path_debug_form(c.vocab);
    EXPECT_NE(line.find(expected), std::string::npos) << line << "\n" << expected;
  }
  const std::string odd_form = path_debug_form(odd.string());
  EXPECT_NE(odd_form.find("odd \\\"dir\\\\\""), std::string::npos) << odd_form;
  // Combining marks and bytes that are not UTF-8 are escaped too.
  EXPECT_EQ(path_debug_form("e\u0301\xFF'"), "\"e\\u{301}\\xFF'\"");
  EXPECT_EQ(global_span_proposer(), nullptr);
}

TEST_F(Provider, StatusTextIsCopiedUnlessItHoldsANulOrTheLockIsPoisoned) {
  *last_inference_status().lock() = "INFER span=ab ms=3 top=ក";
  EXPECT_EQ(take_status(), "INFER span=ab ms=3 top=ក");
  *last_inference_status().lock() = std::string("INFER\0span", 10);
  // The explicit length of 10 keeps the NUL and the four characters after it. Such a text would be
  // cut to INFER as a C string, so an empty text is returned instead of a misleading half.
  EXPECT_EQ(take_status(), "");
  *last_inference_status().lock() = "INFER span=x ms=0 top=NONE";
  try {
    // The exception destroys the guard during unwinding, and that is what poisons the lock. A
    // guard released normally would not.
    auto guard = last_inference_status().lock();
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(last_inference_status().lock().poisoned());
  EXPECT_EQ(take_status(), "");
}

// Last: fills the process-wide slot.
TEST_F(Provider, PresentFilesRegisterAnUnloadedProviderOnce) {
  // Only model.safetensors: config.json is not looked for until the first load.
  std::ofstream(dir / "model" / "model.safetensors") << "";
  setenv("LOTREVAN_PELOR_MODEL_DIR", model().c_str(), 1);
  setenv("LOTREVAN_PELOR_VOCAB", vocab().c_str(), 1);
  EXPECT_TRUE(provider_from_env());
  // Success is silent, unlike the missing files above.
  EXPECT_TRUE(take_lines().empty());
  const auto first = global_span_proposer();
  ASSERT_NE(first, nullptr);
  // The slot holds a general proposer, so the cast is needed to reach the paths. The pointer is
  // borrowed from first, which must stay alive while it is used.
  const auto* provider = dynamic_cast<const PelorProvider*>(first.get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->model_dir, model());
  EXPECT_EQ(provider->vocab_path, vocab());
  // The lock guards an optional, and it stays empty because registering does not load anything.
  EXPECT_FALSE(provider->loaded_model.lock()->has_value());

  // A second registration reports success but keeps the first provider.
  EXPECT_TRUE(install_provider(model(), vocab()));
  // Compares pointers, since a fresh provider with the same paths would look equal in every other
  // way.
  EXPECT_EQ(global_span_proposer(), first);
}

}  // namespace
}  // namespace lotrevan
