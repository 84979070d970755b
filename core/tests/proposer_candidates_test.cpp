/*
 * Drives proposer_span_candidates with a scripted proposer and checks the candidates it builds and
 * how it uses the context's proposal cache. Each test fills the answer table, asks for spans
 * through the fixture, and then reads the proposer's call count and the cache size to tell a hit
 * from a fresh call. The later tests cover the cache's limit, a cache whose lock was poisoned by
 * an exception, and a hit served while another thread is still inside the proposer.
 */
#include "core/src/decoder/proposer_candidates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/tests/decoder_fixture.h"

namespace lotrevan {
namespace {

using testing_fixture::make_context;
using testing_fixture::make_decoder_fixture;

const std::string kKnown = "\u1780\u17B6";    // a lexicon target, frequency 10
const std::string kUnknown = "\u1781\u17B6";  // in no table

// Answers from a table by span text and counts its calls; a span listed in `blocked` waits
// until `release` is fulfilled.
class ScriptedProposer final : public SpanProposer {
 public:
  std::vector<std::uint64_t> propose_span_ends(std::string_view, std::uint64_t,
                                               std::span<const char32_t>) const override {
    return {};
  }
  std::vector<SpanProposal> propose_candidates(const SpanRequest& request) const override {
    ++calls;
    // A promise can be fulfilled only once, so a test may ask for the blocked span a single time;
    // a second set_value would throw.
    if (request.span == blocked) {
      entered.set_value();
      release_signal.wait();
    }
    auto it = answers.find(request.span);
    return it == answers.end() ? std::vector<SpanProposal>{} : it->second;
  }

  // Filled before a worker thread starts; from then on both threads only read it, so it needs no
  // lock.
  std::map<std::string, std::vector<SpanProposal>> answers;
  std::string blocked;
  mutable std::atomic<int> calls{0};
  mutable std::promise<void> entered;
  std::promise<void> release;
  // Must stay below release, since members are initialized in declaration order and this one takes
  // its future from it.
  std::shared_future<void> release_signal = release.get_future().share();
};

SpanProposal proposal(std::string target, std::string roman, std::uint16_t score = 9500) {
  return SpanProposal{std::move(target), std::move(roman), "static-test", score};
}

class ProposerCandidatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageInput input;
    input.records = {{"ka", kKnown, 10}};
    fixture = make_decoder_fixture(input);
    proposer = std::make_shared<ScriptedProposer>();
    context = std::make_unique<WeightedSpanContext>(
        make_context(*fixture, testing_fixture::live_settings(), proposer));
  }

  // The end is start plus the span's byte length. The span need not occur there in the input:
  // ask("abc", 2) claims 2 to 5 of "abcdef", which reads "cde".
  std::vector<SpanCandidate> ask(std::string_view span, std::uint64_t start = 0,
                                 std::string_view input = "abcdef") const {
    return proposer_span_candidates(*context, start, start + span.size(), span, input);
  }

  std::unique_ptr<testing_fixture::DecoderFixture> fixture;
  std::shared_ptr<ScriptedProposer> proposer;
  // Declared last and so destroyed first, before the fixture and the proposer it was made from.
  std::unique_ptr<WeightedSpanContext> context;
};

TEST_F(ProposerCandidatesTest, CandidateFields) {
  proposer->answers["abc"] = {proposal(kUnknown, "abq"), proposal("", "x"),
                              proposal(kKnown, "", 65535)};
  const auto candidates = ask("abc", 2);
  ASSERT_EQ(candidates.size(), 2u);  // the empty target gives none

  const SpanCandidate& unknown = candidates[0];
  // The second term scales with confidence: 5200 * 0.95 = 4940 here, and the full 5200 for the
  // known target below.
  EXPECT_EQ(unknown.score, 660 + 4940 + 83 + 3200);
  EXPECT_EQ(unknown.display_score, unknown.score);
  EXPECT_DOUBLE_EQ(unknown.confidence, 0.95);
  EXPECT_EQ(unknown.roman_key, "abq");
  EXPECT_EQ(unknown.span_text, "abc");
  EXPECT_EQ(unknown.start, 2u);
  EXPECT_EQ(unknown.end, 5u);
  EXPECT_TRUE(unknown.from_proposer);
  EXPECT_FALSE(unknown.in_lexicon);
  EXPECT_FALSE(unknown.first_tag || unknown.last_tag);

  const SpanCandidate& known = candidates[1];
  EXPECT_DOUBLE_EQ(known.confidence, 1.0);  // scores above 10000 count as 10000
  EXPECT_EQ(known.score, 660 + 5200 + 288 + 3200);
  EXPECT_EQ(known.display_score, 9348);
  EXPECT_EQ(known.roman_key, "abc");  // an empty roman text gives the span text
  EXPECT_TRUE(known.in_lexicon);
}

TEST_F(ProposerCandidatesTest, NoProposer) {
  WeightedSpanContext bare = make_context(*fixture, testing_fixture::live_settings());
  EXPECT_TRUE(proposer_span_candidates(bare, 0, 3, "abc", "abc").empty());
  EXPECT_EQ(bare.proposal_cache->size(), 0u);
}

TEST_F(ProposerCandidatesTest, CacheKeysAndEmptyAnswers) {
  proposer->answers["abc"] = {proposal(kUnknown, "abc")};
  EXPECT_EQ(ask("abc").size(), 1u);
  EXPECT_EQ(ask("abc").size(), 1u);
  EXPECT_EQ(proposer->calls, 1);
  ask("abc", 1);             // another start
  ask("abc", 0, "abcdefg");  // another input
  EXPECT_EQ(proposer->calls, 3);
  EXPECT_EQ(context->proposal_cache->size(), 3u);
  // An empty answer is not stored: the proposer is asked again.
  ask("zzz");
  ask("zzz");
  // Both asks reach the proposer, 3 + 2 = 5. "zzz" has the same start, end and input as the stored
  // "abc", so a lookup that ignored the span text would have hit.
  EXPECT_EQ(proposer->calls, 5);
  EXPECT_EQ(context->proposal_cache->size(), 3u);
}

TEST_F(ProposerCandidatesTest, CacheEmptiedPastSixtyFourEntries) {
  for (int i = 0; i < 65; ++i) {
    proposer->answers["s" + std::to_string(i)] = {proposal(kUnknown, "x")};
  }
  for (int i = 0; i < 64; ++i) ask("s" + std::to_string(i));
  EXPECT_EQ(context->proposal_cache->size(), 64u);
  for (int i = 0; i < 64; ++i) ask("s" + std::to_string(i));  // hits change nothing
  EXPECT_EQ(proposer->calls, 64);
  EXPECT_EQ(context->proposal_cache->size(), 64u);
  // The 65th distinct span empties the full cache and is then stored alone, leaving size 1. Asking
  // "s0" again is therefore a miss: 64 + 1 + 1 = 66 calls.
  ask("s64");
  EXPECT_EQ(context->proposal_cache->size(), 1u);
  ask("s0");  // gone with the rest
  EXPECT_EQ(proposer->calls, 66);
}

TEST_F(ProposerCandidatesTest, PoisonedCacheIsBypassed) {
  proposer->answers["abc"] = {proposal(kUnknown, "abc")};
  ask("abc");
  EXPECT_THROW(context->proposal_cache->with_lock(
                   [](ProposalMap&) { throw std::runtime_error("fault inside the lock"); }),
               std::runtime_error);
  ASSERT_TRUE(context->proposal_cache->poisoned());
  // The entry stored before the fault is no longer used: each of these two asks calls the
  // proposer, giving 1 + 2 = 3.
  EXPECT_EQ(ask("abc").size(), 1u);
  EXPECT_EQ(ask("abc").size(), 1u);
  EXPECT_EQ(proposer->calls, 3);
}

TEST_F(ProposerCandidatesTest, HitWhileProposerIsBlocked) {
  proposer->answers["abc"] = {proposal(kUnknown, "abc")};
  proposer->answers["slow"] = {proposal(kKnown, "slow")};
  ask("abc");
  proposer->blocked = "slow";
  auto entered = proposer->entered.get_future();
  std::thread worker([&] { ask("slow"); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The worker is inside the proposer now; a cached answer must not wait for it.
  auto hit = std::async(std::launch::async, [&] { return ask("abc").size(); });
  const auto status = hit.wait_for(std::chrono::seconds(10));
  // Release and join come before the status is asserted: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the program.
  proposer->release.set_value();
  worker.join();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(hit.get(), 1u);
  // The slow answer was stored too once the worker got through, next to "abc".
  EXPECT_EQ(context->proposal_cache->size(), 2u);
}

}  // namespace
}  // namespace lotrevan
