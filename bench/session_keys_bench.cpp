// What a typist's keys cost the session: the words and phrases of keystroke_bench (sampled
// evaluation words, and two- and three-word phrases typed without spaces) typed key by key
// through Session::handle_key, each key followed by Session::snapshot, on the full engine with
// the eager preview; then Enter, reported by the commit rule it takes, and the commit split on
// inputs whose only candidate is the raw text. A second benchmark times NiDA and letter-pick
// keys, which decode nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/typing_inputs.h"
#include "session/src/candidates.h"
#include "session/src/key_dispatch.h"
#include "session/src/segment_edit_mode.h"
#include "session/src/session.h"
#include "session/src/snapshot.h"
#include "tools/data/inspect/keys_command.h"

namespace lotrevan {
namespace {

using namespace bench;

constexpr std::size_t kWorstShown = 8;

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// p50, p99 and max under `prefix`, the worst inputs on standard error.
void report(benchmark::State& state, const std::string& prefix, std::vector<Timing> timings) {
  std::vector<double> ms;
  for (const auto& t : timings) ms.push_back(t.ms);
  std::sort(timings.begin(), timings.end(),
            [](const Timing& a, const Timing& b) { return a.ms > b.ms; });
  state.counters[prefix + "_n"] = static_cast<double>(ms.size());
  state.counters[prefix + "_p50_ms"] = percentile(ms, 0.50);
  state.counters[prefix + "_p99_ms"] = percentile(ms, 0.99);
  state.counters[prefix + "_max_ms"] = timings.empty() ? 0.0 : timings.front().ms;
  std::fprintf(stderr, "%s: worst\n", prefix.c_str());
  for (std::size_t i = 0; i < timings.size() && i < kWorstShown; ++i) {
    std::fprintf(stderr, "  %9.3f ms  %zu chars  %s\n", timings[i].ms, timings[i].input.size(),
                 timings[i].input.c_str());
  }
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// The rule Enter will take; "split" covers a split that falls through to the last rule too,
// since the commit refiner runs either way.
std::string enter_rule(const Session& session) {
  if (session.preview) {
    for (const auto& segment : session.preview->segments) {
      if (!segment_text(segment).empty()) return "enter_preview";
    }
  }
  const auto& c = session.candidates;
  const auto i = session.selected_index;
  if (i < c.size() && !c[i].empty() && c[i] != session.raw_input) {
    return session.refined_pieces && i == 0 &&
                   whitespace_free_key(join(*session.refined_pieces)) == whitespace_free_key(c[i])
               ? "enter_refined"
               : "enter_candidate";
  }
  if (!c.empty() && (c.front().empty() || c.front() == session.raw_input) &&
      session.commit_refiner) {
    return "enter_split";
  }
  return "enter_fallback";
}

KeyStroke typed_key(char c) {
  auto keys = parse_key_script(std::string(1, c));
  return keys && !keys->empty() ? keys->front() : KeyStroke{};
}

void BM_RomanKeysAndSnapshot(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto session = make_keys_session("full", InputMode::Roman, PreviewMode::Eager);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  const auto texts = typed_texts(*words);
  std::vector<Timing> keys;
  std::vector<Timing> snapshots;
  std::map<std::string, std::vector<Timing>> enters;
  std::size_t over_16ms_short = 0;
  for (auto _ : state) {
    for (const auto& text : texts) {
      session->clear_composition();
      for (const char c : text) {
        const KeyStroke key = typed_key(c);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->handle_key(key.keyval, key.keycode, key.state));
        const auto snapshot_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->snapshot());
        const double snapshot_ms = elapsed_ms(snapshot_start);
        const double key_ms = elapsed_ms(start);
        keys.push_back({key_ms, session->raw_input});
        snapshots.push_back({snapshot_ms, session->raw_input});
        if (session->raw_input.size() <= 20 && key_ms > 16.0) ++over_16ms_short;
      }
      if (session->raw_input.empty()) continue;  // committed at once (a lone mark)
      const std::string rule = enter_rule(*session);
      const std::string input = session->raw_input;
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(session->handle_key(keysym::kReturn, 28, 0));
      enters[rule].push_back({elapsed_ms(start), input});
    }
    // Typing seldom leaves the raw text first, so the commit split is also timed on every
    // phrase with its candidates set to just the raw text.
    for (const auto& text : texts) {
      if (text.size() < 10) continue;
      session->clear_composition();
      session->raw_input = text;
      session->candidates = {text};
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(session->handle_key(keysym::kReturn, 28, 0));
      enters["enter_split_forced"].push_back({elapsed_ms(start), text});
    }
  }
  // Targets: a key (with its snapshot) p99 <= 5 ms and none over 16 ms up to 20 characters;
  // the snapshot alone p99 <= 0.5 ms.
  report(state, "key", std::move(keys));
  state.counters["key_over_16ms_upto_20"] = static_cast<double>(over_16ms_short);
  report(state, "snapshot", std::move(snapshots));
  for (auto& [rule, timings] : enters) report(state, rule, std::move(timings));
}
BENCHMARK(BM_RomanKeysAndSnapshot)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NidaAndLetterPickKeys(benchmark::State& state) {
  const auto words = dev_words_or_skip(state);
  if (!words) return;
  auto session = make_keys_session("full", InputMode::Nida, PreviewMode::Eager);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  const auto texts = typed_texts(*words);
  std::vector<Timing> nida;
  std::vector<Timing> pick;
  for (auto _ : state) {
    for (const InputMode mode : {InputMode::Nida, InputMode::CharPick}) {
      session->input_mode = mode;
      auto& timings = mode == InputMode::Nida ? nida : pick;
      for (const auto& text : texts) {
        for (const char c : text) {
          const KeyStroke key = typed_key(c);
          const auto start = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(session->handle_key(key.keyval, key.keycode, key.state));
          timings.push_back({elapsed_ms(start), std::string(1, c)});
        }
      }
    }
  }
  // Target: p99 <= 0.05 ms for both.
  report(state, "nida", std::move(nida));
  report(state, "letter_pick", std::move(pick));
}
BENCHMARK(BM_NidaAndLetterPickKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lotrevan

BENCHMARK_MAIN();
