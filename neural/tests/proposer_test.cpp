/*
 * Runs PelorProvider from a span request to the finished proposals, using small model fixtures. A
 * request loads the model on first use, decodes against the vocabulary, adds exploratory output if
 * that pass succeeds, and records the outcome in a status text. The tests observe all three
 * outputs: the proposals, the status and the captured log lines. Status and log sink belong to the
 * process, so the fixture drains the lines before each test, and the test comparing an unchanged
 * status takes its own snapshot first.
 */
#include "neural/src/proposer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>

#include "common/src/structured_log.h"
#include "neural/src/provider.h"
#include "neural/tests/vocab_writer.h"

namespace lotrevan {
namespace {

namespace fs = std::filesystem;

// Guards g_lines, which the log sink appends to and the tests drain.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

// The sink handed to install_structured_log. It copies the line, since a view says nothing about
// how long the text behind it lives.
void capture(std::string_view line) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(line);
}

// The captured lines that mention `message`.
std::vector<std::string> take_lines(std::string_view message) {
  std::lock_guard lock(g_lines_mutex);
  std::vector<std::string> out;
  for (auto& l : g_lines) {
    if (l.find(message) != std::string::npos) out.push_back(l);
  }
  // Everything is dropped, including lines that did not match. A test that wants two different
  // messages from one request can't get them with two calls.
  g_lines.clear();
  return out;
}

std::string status_text() {
  // The C string is owned by the caller and was allocated as an array, hence the array form of
  // unique_ptr.
  std::unique_ptr<char[]> text(last_status_c_string());
  return text.get();
}

// A relative path, so the tests must run from the directory that contains neural/.
const fs::path kFixtures = "neural/tests/fixtures";

TEST(ProposalScore, ConversionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The score is e^s scaled to 10000 and rounded: e^-1 = 0.36788 gives 3679, and e^-9 = 0.000123
  // gives 1. Positive inputs are held at 10000, and NaN becomes 0 rather than an undefined
  // conversion to an integer.
  const std::pair<float, std::uint16_t> cases[] = {
      {0.0f, 10000}, {-1.0f, 3679}, {-2.0f, 1353}, {-inf, 0},  {nan, 0},
      {3.0f, 10000}, {inf, 10000},  {-20.0f, 0},   {-9.0f, 1},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(proposal_score(s), want) << s;
}

TEST(ProposeSpanEnds, WholeInputsOfTwoToFourteenCharacters) {
  // The paths can be nonsense because answering this question does not load the model.
  const PelorProvider provider("unused", "unused");
  struct Case {
    std::uint64_t start;
    std::size_t chars;
    std::vector<std::uint64_t> ends;
  };
  // A span is offered only when it starts at 0, and then only its full length: 14 characters give
  // the single end 14, while 1 and 15 give nothing. A start of 1 is refused although 5 characters
  // would fit.
  const Case cases[] = {{0, 1, {}}, {0, 2, {2}}, {0, 14, {14}}, {0, 15, {}}, {1, 5, {}}};
  for (const auto& c : cases) {
    const std::u32string chars(c.chars, U'k');
    EXPECT_EQ(provider.propose_span_ends("", c.start, chars), c.ends) << c.chars;
  }
}

class Proposer : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The debug level is needed for the tests that look for messages below the default level. The
    // filter is dereferenced without a check, so the literal has to stay parsable.
    install_structured_log(*parse_log_filter("lotrevan_pelor=debug"), false, capture);
  }

  void SetUp() override {
    // Named after the running test, so tests don't see each other's files.
    dir = fs::temp_directory_path() /
          ("lotrevan_proposer_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Every line contains the empty text, so this discards whatever earlier tests logged.
    take_lines("");
  }
  void TearDown() override { fs::remove_all(dir); }

  // A model directory holding the fixture's files, all but the named ones.
  std::string model_copy(const std::string& fixture, std::vector<std::string> leave_out = {}) {
    const fs::path target = dir / fixture;
    fs::create_directories(target);
    for (const char* name : {"config.json", "model.safetensors"}) {
      // Leaving a file out lets a test start with an incomplete model and supply the file later.
      if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
      fs::copy_file(kFixtures / fixture / name, target / name);
    }
    return target.string();
  }

  std::string vocab_file(const std::vector<std::string>& words) {
    const fs::path path = dir / "vocab.lrvtri";
    const auto bytes = testing::trie_of(words).bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static SpanRequest request(std::string span) { return {"kh", std::move(span), 0, 2}; }

  fs::path dir;
};

// Runs first in this file: the status text is process-wide.
TEST_F(Proposer, LoadRetryStatusAndPoisonedLock) {
  const std::string vocab = (kFixtures / "vocab.lrvtri").string();
  const std::string model = model_copy("tiny_plain", {"config.json"});
  const PelorProvider provider(model, vocab);
  // Compared with later rather than with an empty text, since the status is shared by the process.
  const std::string before = status_text();

  // A missing config.json fails the load: a warning, no proposals, the status unchanged.
  EXPECT_TRUE(provider.propose_candidates(request("Kh")).empty());
  const auto warned = take_lines("pelor lazy load failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN"), std::string::npos);
  EXPECT_NE(warned[0].find("err=config.json"), std::string::npos) << warned[0];
  EXPECT_EQ(status_text(), before);

  // Once the file is there the next request loads and proposes: five vocabulary words,
  // then one word the vocabulary does not hold.
  fs::copy_file(kFixtures / "tiny_plain" / "config.json", fs::path(model) / "config.json");
  // The same provider object is asked again: a failed load is not remembered, so adding the file
  // is enough to recover.
  const auto proposals = provider.propose_candidates(request("Kh"));
  ASSERT_EQ(proposals.size(), 6u);
  EXPECT_EQ(proposals[0].target, "\u179B");
  EXPECT_EQ(proposals[5].target, "\u17E3\u17DB");
  for (const auto& p : proposals) {
    EXPECT_EQ(p.roman, "Kh");
    EXPECT_EQ(p.source, "pelor-v3");
    EXPECT_LE(p.score, 10000);
  }
  // Index 5 is left out of the comparison because the exploratory word is appended at the end
  // whatever its score.
  EXPECT_GT(proposals[0].score, proposals[4].score);
  EXPECT_TRUE(std::regex_match(status_text(), std::regex("INFER span=Kh ms=[0-9]+ top=\u179B")))
      << status_text();
  EXPECT_TRUE(take_lines("lazy load").empty());

  // A poisoned lock answers nothing and leaves the status alone.
  provider.loaded_model.lock().poison();
  // Taken after the poisoning and before the request, so that a difference could only come from
  // the request.
  const std::string after = status_text();
  EXPECT_TRUE(provider.propose_candidates(request("sok")).empty());
  EXPECT_EQ(status_text(), after);
}

TEST_F(Proposer, ConstrainedFailureIsReportedAndNothingProposed) {
  // 240 logits cannot score the first byte of U+10000 (F0, token 243).
  const PelorProvider provider(model_copy("tiny_short_vocab"), vocab_file({"\U00010000"}));
  // A byte's token is its value plus 3, so F0 = 240 becomes 243, while a row of 240 entries ends
  // at token 239.
  EXPECT_TRUE(provider.propose_candidates(request("ab")).empty());
  EXPECT_TRUE(std::regex_match(status_text(),
                               std::regex("INFER FAILED span=ab ms=[0-9]+ error=logits row of 240 "
                                          "entries has no entry for token 243")))
      << status_text();
  const auto logged = take_lines("pelor propose failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("span=\"ab\""), std::string::npos) << logged[0];
  // The failure is an orderly one: the lock is not poisoned and the next request runs again.
  EXPECT_TRUE(provider.propose_candidates(request("cd")).empty());
  // The new span in the status proves that the second request reached decoding instead of stopping
  // at the lock.
  EXPECT_TRUE(status_text().starts_with("INFER FAILED span=cd")) << status_text();
}

TEST_F(Proposer, ExploratoryFailureKeepsTheConstrainedProposals) {
  // 240 logits cover Khmer bytes (up to token 228) but not every byte token.
  const PelorProvider provider(model_copy("tiny_short_vocab"),
                               vocab_file({"\u1780", "\u1781\u1782"}));
  const auto proposals = provider.propose_candidates(request("ab"));
  ASSERT_EQ(proposals.size(), 2u);
  // The second pass fails with a log line only. Its error must not turn the status into INFER
  // FAILED or cost the words already found.
  EXPECT_EQ(take_lines("pelor exploratory decode failed").size(), 1u);
  EXPECT_TRUE(std::regex_match(status_text(),
                               std::regex("INFER span=ab ms=[0-9]+ top=" + proposals[0].target)));
}

TEST_F(Proposer, ConfidentModelScoresNearTheTop) {
  // The hand-set fixture spells U+1780 with near certainty, then its second word.
  const PelorProvider provider((kFixtures / "handset").string(),
                               (kFixtures / "handset" / "vocab.lrvtri").string());
  const auto proposals = provider.propose_candidates(request("qq"));
  ASSERT_EQ(proposals.size(), 2u);
  EXPECT_EQ(proposals[0].target, "\u1780");
  // 9990 corresponds to a mean log-probability of about -0.001 per token, and the limit of 100
  // below to about -4.6.
  EXPECT_GE(proposals[0].score, 9990);
  EXPECT_EQ(proposals[1].target, "\u1781");
  EXPECT_LT(proposals[1].score, 100);
}

TEST_F(Proposer, NoTextGivesTopNone) {
  // With an empty vocabulary the constrained pass finds nothing, and the short rows stop the
  // exploratory pass. That still counts as a completed run, so the status says INFER and not INFER
  // FAILED.
  const PelorProvider provider(model_copy("tiny_short_vocab"), vocab_file({}));
  EXPECT_TRUE(provider.propose_candidates(request("ab")).empty());
  EXPECT_TRUE(std::regex_match(status_text(), std::regex("INFER span=ab ms=[0-9]+ top=NONE")))
      << status_text();
}

}  // namespace
}  // namespace lotrevan
