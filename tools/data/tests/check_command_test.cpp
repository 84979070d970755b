/*
 * Runs check_command on files written to a temporary directory and compares its exit status and
 * stdout. The fixture builds an image and a lexicon in memory from one sample input; the test
 * writes them out whole, then cut short, and passes the paths as options. Good files print "ok"
 * with status 0, bad or missing ones give 1, and wrong usage gives 2.
 */
#include "tools/data/inspect/check_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/data/build/compiled_writer.h"
#include "tools/data/tests/image_fixture.h"

namespace lotrevan {
namespace {

namespace fs = std::filesystem;

class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so that tests of this fixture do not share files.
    dir_ = fs::temp_directory_path() /
           ("lotrevan_check_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    // Both files come from the same records; the image is checked against the lexicon, so they
    // have to agree.
    const auto input = testing::sample_input();
    image_ = write_dictionary_image(input);
    lexicon_ = write_compiled_lexicon(input.records);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<std::byte>& bytes) {
    const auto path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Runs the command, returning its status and what it printed.
  std::pair<int, std::string> run(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    // Only stdout is captured; messages on stderr are not part of the result.
    const int status = check_command(args);
    return {status, ::testing::internal::GetCapturedStdout()};
  }
  fs::path dir_;
  std::vector<std::byte> image_;
  std::vector<std::byte> lexicon_;
};

TEST_F(CheckCommandTest, OkForGoodFilesAndTheFirstErrorForDamagedOnes) {
  const auto image = write("image.ldi1", image_);
  const auto lexicon = write("lexicon.rlx2", lexicon_);
  EXPECT_EQ(run({"--image", image, "--lexicon", lexicon}), std::pair(0, std::string("ok\n")));

  // Damage is done to copies, which leaves the fixture's good bytes intact.
  auto truncated_lexicon = lexicon_;
  truncated_lexicon.resize(truncated_lexicon.size() - 3);
  const auto bad_lexicon = write("bad.rlx2", truncated_lexicon);
  EXPECT_EQ(run({"--image", image, "--lexicon", bad_lexicon}),
            std::pair(1, std::string("invalid compiled lexicon payload\n")));

  auto damaged = image_;
  // 200 bytes is less than the header, so the length check is the one that reports.
  damaged.resize(200);
  const auto bad_image = write("bad.ldi1", damaged);
  EXPECT_EQ(run({"--image", bad_image}),
            std::pair(1, std::string("dictionary image is shorter than its header\n")));

  const auto bad_stats =
      write("bad.nws1", std::vector<std::byte>{std::byte{'N'}, std::byte{'W'}, std::byte{'S'},
                                               std::byte{'1'}, std::byte{1}});
  // Only the status is compared here, not the message.
  EXPECT_EQ(run({"--next-word", bad_stats}).first, 1);
  EXPECT_EQ(run({"--image", (dir_ / "missing").string()}).first, 1);
  EXPECT_EQ(check_command({"--image"}), 2);
}

}  // namespace
}  // namespace lotrevan
