#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/src/refinement.h"
#include "bridge/src/warmup.h"
#include "session/src/session.h"

namespace lotrevan {

// How far the switch to the full engine has come.
enum class Readiness : std::uint8_t { PhaseA = 0, FullPending = 1, Full = 2, Failed = 3 };

// "phase_a", "full_pending", "full" or "failed".
std::string_view readiness_name(Readiness readiness);

// The runner state: built by start-up, owned by the main thread's command loop, never shared.
struct BridgeState {
  std::optional<WarmupReceiver> warmup_receiver;          // while a warm-up result may come
  std::optional<RefinementReceiver> refinement_receiver;  // while a worker is outstanding
  Session session;
  std::optional<std::string> last_refinement_request;  // since the last key event
  std::optional<FullEngine> parked_engine;             // held exactly while full_pending
  std::uint64_t key_event_generation = 0;              // process_key_event commands so far
  PreviewMode full_preview_mode = PreviewMode::Eager;  // fixed for the run
  Readiness readiness = Readiness::PhaseA;
};

}  // namespace lotrevan
