#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

struct SpanRequest {
  std::string input;  // the normalized whole input
  std::string span;   // characters [start, end) of `input`
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const SpanRequest&, const SpanRequest&) = default;
};

struct SpanProposal {
  std::string target;
  std::string roman;
  std::string_view source;  // a static label: "static-test" or "pelor-v3"
  std::uint16_t score = 0;  // 0..10000

  friend bool operator==(const SpanProposal&, const SpanProposal&) = default;
};

// Suggests whole Khmer words for spans of the input. Implementations are shared between
// threads and called concurrently through const access; they report no errors (an empty
// list means no help).
class SpanProposer {
 public:
  virtual ~SpanProposer() = default;
  virtual std::vector<std::uint64_t> propose_span_ends(std::string_view input, std::uint64_t start,
                                                       std::span<const char32_t> chars) const = 0;
  virtual std::vector<SpanProposal> propose_candidates(const SpanRequest& request) const = 0;
};

struct StaticTestRow {
  std::string_view key;
  std::string_view word;
};

// The built-in test table, in its fixed order.
const std::array<StaticTestRow, 5>& static_test_table();

inline constexpr std::string_view kStaticTestSource = "static-test";
inline constexpr std::uint16_t kStaticTestScore = 9500;

// A fixed table of five keys, so that the proposer path runs without a model.
class StaticTestProposer final : public SpanProposer {
 public:
  std::vector<std::uint64_t> propose_span_ends(std::string_view input, std::uint64_t start,
                                               std::span<const char32_t> chars) const override;
  std::vector<SpanProposal> propose_candidates(const SpanRequest& request) const override;
};

// The process-wide write-once proposer slot. The first non-null registration wins and later
// ones are ignored (returning false). Reading never waits for a registration.
bool register_global_span_proposer(std::shared_ptr<const SpanProposer> proposer);
std::shared_ptr<const SpanProposer> global_span_proposer();

}  // namespace lotrevan
