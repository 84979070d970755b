// The neural provider's two span-proposer operations.
#include "neural/src/proposer.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/src/structured_log.h"
#include "neural/src/provider.h"
#include "neural/src/search.h"
#include "neural/src/t5_model.h"

namespace lotrevan {
namespace {

constexpr std::uint64_t kMinSpanChars = 2;
constexpr std::uint64_t kMaxSpanChars = 14;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Replaces the status text unless its lock is poisoned (the request goes on either way).
void set_status(std::string text) {
  auto status = last_inference_status().lock();
  if (!status.poisoned()) *status = std::move(text);
}

using PassResult = NeuralResult<std::vector<NeuralOutput>>;

// The exploratory pass needs nothing of the constrained one, so it runs beside it on a copy
// of the network: the copy shares every weight buffer and has caches of its own. Its result
// is awaited before the request goes on, and only used when the constrained pass succeeded.
struct ExploratoryJob {
  T5Model network;
  std::string span;
  std::promise<PassResult> result;
};

std::future<PassResult> start_exploratory(const T5Model& model, const std::string& span) {
  auto job = std::make_shared<ExploratoryJob>(ExploratoryJob{model, span, {}});
  std::future<PassResult> future = job->result.get_future();
  std::thread([job] {
    try {
      job->result.set_value(exploratory_decode(job->network, job->span));
    } catch (...) {
      // Should even this fail, the dropped promise tells the waiting request.
      try {
        job->result.set_exception(std::current_exception());
      } catch (...) {
      }
    }
  }).detach();
  return future;
}

std::vector<SpanProposal> run_request(LoadedModel& loaded, const SpanRequest& request) {
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<std::future<PassResult>> exploratory_future;
  try {
    exploratory_future = start_exploratory(loaded.network, request.span);
  } catch (const std::system_error&) {
    // No thread to be had: the pass runs after the constrained one instead.
  }
  const SearchNetwork network = t5_search_network(loaded.network);
  auto constrained = constrained_beam_search(network, loaded.packed_vocab, request.span);
  if (!constrained) {
    set_status("INFER FAILED span=" + request.span + " ms=" + std::to_string(elapsed_ms(t0)) +
               " error=" + constrained.error().alternate());
    log_event(LogLevel::Debug, kPelorLogTarget, "pelor propose failed",
              {log_display("err", constrained.error().display()), log_text("span", request.span)});
    // The exploratory pass's outcome is not wanted, but its work stays within this request.
    if (exploratory_future) exploratory_future->wait();
    return {};
  }
  PassResult exploratory =
      exploratory_future ? exploratory_future->get() : exploratory_decode(network, request.span);
  std::vector<NeuralOutput> results;
  if (exploratory) {
    results = merge_exploratory_output(std::move(*constrained), std::move(*exploratory),
                                       loaded.packed_vocab);
  } else {
    log_event(LogLevel::Debug, kPelorLogTarget, "pelor exploratory decode failed",
              {log_display("err", exploratory.error().display()), log_text("span", request.span)});
    results = std::move(*constrained);
  }
  set_status("INFER span=" + request.span + " ms=" + std::to_string(elapsed_ms(t0)) +
             " top=" + (results.empty() ? std::string("NONE") : results.front().text));

  std::vector<SpanProposal> proposals;
  proposals.reserve(results.size());
  for (auto& r : results) {
    proposals.push_back({std::move(r.text), request.span, kPelorSource, proposal_score(r.score)});
  }
  return proposals;
}

}  // namespace

std::uint16_t proposal_score(float score_per_token) {
  float c = std::exp(score_per_token);
  if (c > 1.0f) c = 1.0f;
  const float v = std::round(c * 10000.0f);
  if (!(v > 0.0f)) return 0;  // NaN and non-positive values
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(v);
}

std::vector<std::uint64_t> PelorProvider::propose_span_ends(std::string_view, std::uint64_t start,
                                                            std::span<const char32_t> chars) const {
  if (start == 0 && chars.size() >= kMinSpanChars && chars.size() <= kMaxSpanChars) {
    return {chars.size()};
  }
  return {};
}

std::vector<SpanProposal> PelorProvider::propose_candidates(const SpanRequest& request) const {
  // Runs on decoder threads: nothing may escape (an exception poisons the lock instead).
  try {
    auto guard = loaded_model.lock();
    if (guard.poisoned()) return {};
    try {
      if (!guard->has_value()) {
        auto loaded = load_model_and_vocab(model_dir, vocab_path);
        if (!loaded) {
          // Nothing is kept, so the next request loads again.
          log_event(LogLevel::Warn, kPelorLogTarget, "pelor lazy load failed",
                    {log_display("err", loaded.error().display())});
          return {};
        }
        guard->emplace(std::move(*loaded));
      }
      return run_request(**guard, request);
    } catch (...) {
      guard.poison();
      return {};
    }
  } catch (...) {
    return {};
  }
}

}  // namespace lotrevan
