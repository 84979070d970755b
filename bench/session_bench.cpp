// What the session adds to a keystroke: Session::refresh_after_input_change with the live engine
// and the eager preview, over the keystroke inputs of keystroke_bench (every prefix of sampled
// evaluation words and of two- and three-word phrases typed without spaces), beside the two
// whole-input decodes it runs. Also a 2,000-character input, segment choices that re-segment,
// and the commit split.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/typing_inputs.h"
#include "core/src/decoder/modes.h"
#include "session/src/commit_split.h"
#include "session/src/session.h"
#include "tools/data/inspect/compose_command.h"

namespace lotrevan {
namespace {

using namespace bench;

// The commit split costs up to its 150 ms budget per input: every fourth input is enough.
constexpr std::size_t kCommitStride = 4;

std::optional<Session> full_session(benchmark::State& state) {
  auto bundle = session_bundle_for("full", PreviewMode::Eager);
  if (!bundle) {
    state.SkipWithError(bundle.error().c_str());
    return std::nullopt;
  }
  return Session::create(std::move(*bundle));
}

void BM_SessionRefresh(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto session = full_session(state);
  if (!session) return;
  const auto inputs = keystroke_inputs(*words);
  std::vector<Timing> refresh;
  std::vector<Timing> beyond;
  for (auto _ : state) {
    refresh.clear();
    beyond.clear();
    for (const auto& input : inputs) {
      // The two whole-input decodes alone, then the whole refresh of the same input.
      const double decodes = time_ms([&] {
        benchmark::DoNotOptimize(decode_by_mode(session->live, input, session->history));
        benchmark::DoNotOptimize(hybrid_decode(session->live, input, session->history));
      });
      session->raw_input = input;
      const double whole = time_ms([&] { session->refresh_after_input_change(); });
      refresh.push_back({whole, input});
      beyond.push_back({std::max(0.0, whole - decodes), input});
    }
  }
  // Targets: p99 under 5 ms, no input of up to 20 characters over 16 ms.
  report(state, std::move(refresh), "session refresh", 16.0, 20);
  std::vector<double> extra;
  for (const auto& t : beyond) extra.push_back(t.ms);
  // Target: the work beyond the two decodes, p99 under 1.5 ms.
  state.counters["beyond_decodes_p50_ms"] = percentile(extra, 0.50);
  state.counters["beyond_decodes_p99_ms"] = percentile(extra, 0.99);
}
BENCHMARK(BM_SessionRefresh)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SessionRefreshLongInput(benchmark::State& state) {
  auto session = full_session(state);
  if (!session) return;
  std::string input;
  for (int i = 0; i < 100; ++i) input += "knhomsrolanhsoksabay";
  std::size_t segments = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    session->raw_input = input;
    ms.push_back(time_ms([&] { session->refresh_after_input_change(); }));
    segments = session->preview ? session->preview->segments.size() : 0;
  }
  // Target: 50 ms.
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_SessionRefreshLongInput)->Iterations(5)->Unit(benchmark::kMillisecond);

std::vector<std::string> pieces_of(const SegmentedPreview& preview) {
  std::vector<std::string> pieces;
  for (const auto& segment : preview.segments) pieces.push_back(segment.piece);
  return pieces;
}

void BM_SegmentChoice(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto session = full_session(state);
  if (!session) return;
  const auto inputs = phrases(*words);
  std::vector<Timing> resegmenting;
  std::size_t choices = 0;
  for (auto _ : state) {
    resegmenting.clear();
    for (const auto& input : inputs) {
      session->raw_input = input;
      session->refresh_after_input_change();
      if (!session->preview) continue;
      const SegmentedPreview shown = *session->preview;
      // Every alternative of the first segment, each from the preview as shown.
      for (std::uint64_t k = 1; k < shown.segments[0].alternatives.size(); ++k) {
        session->preview = shown;
        const double ms = time_ms([&] { session->choose_segment_alternative(k); });
        ++choices;
        if (pieces_of(*session->preview) != pieces_of(shown)) resegmenting.push_back({ms, input});
      }
    }
  }
  state.counters["choices"] = static_cast<double>(choices);
  // Target: p99 of a re-segmenting choice under 5 ms.
  report(state, std::move(resegmenting), "re-segmenting choice", 5.0, 1000);
}
BENCHMARK(BM_SegmentChoice)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SessionCommitSplit(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto session = full_session(state);
  if (!session || !session->commit_refiner) return;
  const auto inputs = commit_inputs(*words);
  std::vector<Timing> timings;
  for (auto _ : state) {
    timings.clear();
    for (std::size_t i = 0; i < inputs.size(); i += kCommitStride) {
      const std::string& input = inputs[i];
      timings.push_back({time_ms([&] {
                           benchmark::DoNotOptimize(
                               split_commit_by_spans(*session, *session->commit_refiner, input));
                         }),
                         input});
    }
  }
  // Reported only; the commit refiner's budget is 150 ms.
  report(state, std::move(timings), "commit split", 150.0, 60);
}
BENCHMARK(BM_SessionCommitSplit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
