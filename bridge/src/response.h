#pragma once

#include <optional>
#include <string>

#include "bridge/src/bridge_state.h"
#include "session/src/snapshot.h"

namespace lotrevan {

// Durations in milliseconds of one timed command.
struct ResponseTimings {
  double wait_refiner_ms = 0.0;
  double sync_segpreview_ms = 0.0;
  double process_event_ms = 0.0;
  double history_save_ms = 0.0;
  double snapshot_ms = 0.0;
  double total_ms = 0.0;

  friend bool operator==(const ResponseTimings&, const ResponseTimings&) = default;
};

// The answer to one non-blank line.
struct BridgeResponse {
  bool ok = true;
  bool consumed = false;
  std::optional<std::string> commit_text;
  bool history_changed = false;
  Readiness readiness = Readiness::PhaseA;
  SessionSnapshot snapshot;
  std::optional<std::string> error;
  std::optional<ResponseTimings> timings;  // only for the three timed commands
  bool refinement_pending = false;         // the key is written only when true
};

// The response as one line of compact JSON, without the line feed.
std::string write_response_json(const BridgeResponse& response);

// "roman", "nida" or "char_pick".
std::string_view input_mode_name(InputMode mode);

}  // namespace lotrevan
