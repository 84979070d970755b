#pragma once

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

}  // namespace lotrevan
