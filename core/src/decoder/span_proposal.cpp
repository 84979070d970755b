/*
 * Matches romanized input against a small fixed table and holds the process-wide proposer. Span
 * ends come from keys that prefix the text at a position, candidates from a key equal to the whole
 * span. Registration and reading share one mutex-guarded slot, which starts empty and does not
 * depend on the table.
 */
#include "core/src/decoder/span_proposal.h"

#include <mutex>
#include <utility>

#include "common/src/utf8.h"

namespace lotrevan {

const std::array<StaticTestRow, 5>& static_test_table() {
  static const std::array<StaticTestRow, 5> table = {{
      {"knhm", "\u1781\u17D2\u1789\u17BB\u17C6"},
      {"ttv", "\u1791\u17C5"},
      {"salarien", "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793"},
      {"novpeldael",
       "\u1794\u1785\u17D2\u1785\u17BB\u1794\u17D2\u1794\u1793\u17D2\u1793\u1797\u17B6\u1796"},
      {"qzx", "\u1782\u17A0\u17B7\u1794\u178F\u17B8"},
  }};
  return table;
}

std::vector<std::uint64_t> StaticTestProposer::propose_span_ends(
    std::string_view /*input*/, std::uint64_t start, std::span<const char32_t> chars) const {
  std::vector<std::uint64_t> ends;
  // Keeps the unsigned chars.size() - start below from wrapping around.
  if (start >= chars.size()) return ends;
  const std::string rest = to_utf8(std::u32string_view(chars.data() + start, chars.size() - start));
  for (const auto& row : static_test_table()) {
    const std::uint64_t key_chars = char_count(row.key);
    if (rest.starts_with(row.key) && key_chars <= chars.size() - start) {
      // Ends count characters, not bytes, and follow table order rather than ascending position:
      // "ttv" found at start 2 gives 5.
      ends.push_back(start + key_chars);
    }
  }
  return ends;
}

std::vector<SpanProposal> StaticTestProposer::propose_candidates(const SpanRequest& request) const {
  std::vector<SpanProposal> proposals;
  for (const auto& row : static_test_table()) {
    if (row.key == request.span) {
      proposals.push_back(
          {std::string(row.word), std::string(row.key), kStaticTestSource, kStaticTestScore});
    }
  }
  return proposals;
}

namespace {

struct ProposerSlot {
  std::mutex mutex;
  std::shared_ptr<const SpanProposer> proposer;
};

ProposerSlot& slot() {
  // Constructed on first use, which C++ makes thread-safe.
  static ProposerSlot instance;
  return instance;
}

}  // namespace

bool register_global_span_proposer(std::shared_ptr<const SpanProposer> proposer) {
  if (!proposer) return false;
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.proposer) return false;
  s.proposer = std::move(proposer);
  return true;
}

std::shared_ptr<const SpanProposer> global_span_proposer() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // The copy is made under the lock and shares ownership; it is null until a registration
  // succeeds.
  return s.proposer;
}

}  // namespace lotrevan
