#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/src/commit_split.h"
#include "session/src/segment_model.h"
#include "session/src/session.h"

namespace lotrevan {

struct BridgeState;
struct ResponseTimings;

// What a background worker computed for one text with the visible refiner.
struct RefinementResult {
  std::string text;
  std::vector<std::string> candidates;
  std::vector<PhraseCandidate> phrase_candidates;
  std::optional<SegmentedPreview> preview;  // focus 0 and every selection 0 when present
  std::uint64_t generation = 0;             // the key-event count the worker was started with

  friend bool operator==(const RefinementResult&, const RefinementResult&) = default;
};

// One worker's channel. A promise destroyed unset makes the future ready with a broken
// promise: the worker ended without a result.
using RefinementSender = std::promise<RefinementResult>;
using RefinementReceiver = std::future<RefinementResult>;

// The worker thread's body: decodes `job.text` with the job's engine and history copy and
// sends one result. Catches everything; a failure ends it without sending.
void refinement_worker_main(RefinementJob job, std::uint64_t generation,
                            RefinementSender sender) noexcept;

// The `refine_composition` command with the front end's `raw_preedit`: the synchronous
// split, `timings.process_event_ms` taken at its end, then the decision to start a worker.
void refine_composition_step(BridgeState& state, std::string_view raw_preedit,
                             ResponseTimings& timings);

// The synchronous split alone: puts the joined split of `text` first among the candidates
// and keeps its pieces. Only for a roman composition equal to `text` with no preview shown
// and no moved selection; the visible refiner splits, else the commit refiner.
void apply_synchronous_split(Session& session, std::string_view text);

// Takes a finished worker's result, if any, and applies it when still current. Called once
// per decoded command, after the first warm-up poll, before dispatch.
void poll_refinement_result(BridgeState& state);

// Whether `result` may replace what `session` shows; `generation` is the current key-event
// count. A result from before a key event, for another text, over a moved selection or an
// edited segment, or one that would trade Khmer for Latin or drop preview segments, is not.
bool refinement_result_applies(const Session& session, const RefinementResult& result,
                               std::uint64_t generation);

// Installs the result's preview and lists and resets both selections; the typed text,
// refined pieces, segment edit and moved-selection flag stay.
void apply_refinement_result(Session& session, RefinementResult result);

// True while a worker is outstanding; the response's `refinement_pending`.
bool refinement_outstanding(const BridgeState& state);

// Starts a thread running `body`, detached. Throws (std::system_error) when no thread can be
// started. Tests swap it for a failing or synchronous one.
using RefinementThreadStarter = std::function<void(std::move_only_function<void()> body)>;

// Replaces the process-wide starter; an empty function restores the default.
void set_refinement_thread_starter(RefinementThreadStarter starter);

}  // namespace lotrevan
