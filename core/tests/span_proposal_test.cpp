/*
 * Checks a proposer backed by a fixed table: first where a span starting at a given character may
 * end, then which candidates one span text gets. The last test walks the process-wide proposer
 * slot from empty to filled. Nothing here resets that slot, so the test needs a process in which
 * no proposer has been registered yet.
 */
#include "core/src/decoder/span_proposal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/src/utf8.h"

namespace lotrevan {
namespace {

std::vector<std::uint64_t> ends_at(std::string_view input, std::uint64_t start) {
  const std::u32string chars = to_u32(input);
  return StaticTestProposer{}.propose_span_ends(input, start, chars);
}

TEST(StaticTestProposer, SpanEndsAtEveryStart) {
  struct Case {
    const char* input;
    std::uint64_t start;
    std::vector<std::uint64_t> ends;
  };
  // A key must match in full from the start position: "knhmttv" gives end 4 from 0 and end 7 from
  // 4, but nothing from 1 or 3. Input may run on after the key ("salariens" ends at 8), and a
  // start at or past the length, 7 or 8 here, gives an empty list.
  const Case cases[] = {
      {"knhmttv", 0, {4}},     {"knhmttv", 4, {7}}, {"knhmttv", 1, {}}, {"knhmttv", 3, {}},
      {"knhmttv", 5, {}},      {"knhmttv", 6, {}},  {"knhmttv", 7, {}}, {"knhmttv", 8, {}},
      {"salariens", 0, {8}},   {"salarie", 0, {}},  {"xqzx", 1, {4}},   {"KNHM", 0, {}},
      {"novpeldael", 0, {10}}, {"", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ends_at(c.input, c.start), c.ends) << c.input << " @" << c.start;
  }
}

TEST(StaticTestProposer, CandidatesNeedAnExactCaseSensitiveKey) {
  const StaticTestProposer proposer;
  const auto proposals = proposer.propose_candidates({"salariens", "salarien", 0, 8});
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].target, "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793");
  EXPECT_EQ(proposals[0].roman, "salarien");
  EXPECT_EQ(proposals[0].source, "static-test");
  EXPECT_EQ(proposals[0].score, 9500);

  for (const char* span : {"knh", "KNHM", "knhm ", "", "salariens"}) {
    EXPECT_TRUE(proposer.propose_candidates({"knhm", span, 0, 4}).empty()) << span;
  }
  // The request's other fields are not read.
  for (const auto& row : static_test_table()) {
    const auto got = proposer.propose_candidates({"", std::string(row.key), 99, 3});
    ASSERT_EQ(got.size(), 1u) << row.key;
    EXPECT_EQ(got[0].target, row.word);
  }
  EXPECT_EQ(static_test_table()[1].word, "\u1791\u17C5");
}

TEST(GlobalSpanProposer, WriteOnceSlot) {
  EXPECT_EQ(global_span_proposer(), nullptr);
  // A null registration is refused without using up the slot; otherwise registering `first` below
  // would fail.
  EXPECT_FALSE(register_global_span_proposer(nullptr));
  EXPECT_EQ(global_span_proposer(), nullptr);

  auto first = std::make_shared<const StaticTestProposer>();
  auto second = std::make_shared<const StaticTestProposer>();
  EXPECT_TRUE(register_global_span_proposer(first));
  EXPECT_FALSE(register_global_span_proposer(second));
  EXPECT_EQ(global_span_proposer(), first);
}

}  // namespace
}  // namespace lotrevan
