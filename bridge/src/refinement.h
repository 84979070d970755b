#pragma once

#include <functional>
#include <future>
#include <string_view>

namespace lotrevan {

struct BridgeState;
struct ResponseTimings;
struct RefinementResult;

// The receiving end of one worker's channel. A future whose promise was
// destroyed unset reads as a broken promise: the worker ended without a result.
using RefinementReceiver = std::future<RefinementResult>;

// The `refine_composition` command with the front end's `raw_preedit`: the
// synchronous split, then (after `timings.process_event_ms` is taken) the
// decision to start a background worker.
void refine_composition_step(BridgeState& state, std::string_view raw_preedit,
                             ResponseTimings& timings);

// Takes a finished worker's result, if any, and applies it when still current.
// Called once per decoded command, after the first warm-up poll, before dispatch.
void poll_refinement_result(BridgeState& state);

// True while a worker is outstanding; the response's `refinement_pending`.
bool refinement_outstanding(const BridgeState& state);

// Starts a thread running `body`, detached. Throws std::system_error when no
// thread can be started. Tests swap it for a failing or synchronous one.
using RefinementThreadStarter = std::function<void(std::function<void()> body)>;

// Replaces the process-wide starter; an empty function restores the default.
void set_refinement_thread_starter(RefinementThreadStarter starter);

}  // namespace lotrevan
