/*
 * Builds the first bridge state from the options and runs the command loop on it. Synchronous
 * start-up builds the full engine before any command is read and begins at full readiness.
 * Otherwise a phase A session without refiners or preview serves first, and a warm-up thread is
 * started unless that is disabled. A bad input mode or a failed build ends the process with status
 * 2 after one line on standard error.
 */
#include "bridge/src/startup.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "bridge/src/command_loop.h"
#include "bridge/src/progress.h"
#include "bridge/src/warmup.h"
#include "common/src/float_format.h"
#include "common/src/stderr_lock.h"
#include "session/src/user_history.h"

namespace lotrevan {
namespace {

[[noreturn]] void exit_with_line(std::string line) {
  line += '\n';
  write_stderr_line(line);
  std::fflush(stdout);
  // No static destructors: nothing of the run needs them, and none must run under a
  // thread the neural set-up may have started.
  ::_exit(2);
}

[[noreturn]] void exit_build_failed(const LexiconDataError& error) {
  exit_with_line("failed to initialize transliterator: " + display_startup_error(error));
}

// The first call sets time zero, so the first phase logged shows about 0.00 and later ones count
// from there.
MonoTime startup_clock() {
  static const MonoTime clock = mono_now();
  return clock;
}

}  // namespace

void log_startup_phase(std::string_view label) {
  const MonoTime start = startup_clock();
  std::string line = "[startup] ";
  line += label;
  line += " t_ms=";
  line += format_millis_2(millis_since(start));
  line += '\n';
  write_stderr_line(line);
}

std::string display_startup_error(const LexiconDataError& error) { return error.display(); }

BridgeState start_bridge(const BridgeOptions& options) {
  // Chosen ahead of the branch because both paths store it: the phase A session itself starts with
  // the preview off, and the state keeps the mode meant for the full engine.
  const PreviewMode full_preview_mode =
      options.deferred_segmented_preview ? PreviewMode::Deferred : PreviewMode::Eager;

  if (options.synchronous_full_startup) {
    const MonoTime t0 = mono_now();
    write_progress_line("full_session.start");
    auto engine = build_full_engine();
    // Does not return on failure, so the engine is present in all that follows.
    if (!engine) exit_build_failed(engine.error());
    UserHistory history = load_user_history();
    Session session = Session::create(SessionBundle{
        .history = std::move(history),
        .page_size = 10,
        .preview_mode = full_preview_mode,
        .visible_refiner = std::move(engine->visible_refiner),
        .commit_refiner = std::move(engine->commit_refiner),
        .live = std::move(engine->live),
        .input_mode = options.initial_input_mode,
    });
    write_phase_end_line("full_session", t0);
    // No warm-up receiver is needed here, as the session already holds the full engine's parts.
    return BridgeState{
        .warmup_receiver = std::nullopt,
        .refinement_receiver = std::nullopt,
        .session = std::move(session),
        .last_refinement_request = std::nullopt,
        .parked_engine = std::nullopt,
        .key_event_generation = 0,
        .full_preview_mode = full_preview_mode,
        .readiness = Readiness::Full,
    };
  }

  const MonoTime t0 = mono_now();
  write_progress_line("phase_a_session.start");
  log_startup_phase("Transliterator::from_default_phase_a_data.start");
  auto live = Transliterator::from_default_phase_a_data();
  if (!live) exit_build_failed(live.error());
  log_startup_phase("Transliterator::from_default_phase_a_data.end");
  UserHistory history = load_user_history();
  // While the preview mode is Off, refinement_result_applies refuses every result, and with
  // neither refiner the synchronous split has no engine to use.
  Session session = Session::create(SessionBundle{
      .history = std::move(history),
      .page_size = 10,
      .preview_mode = PreviewMode::Off,
      .visible_refiner = std::nullopt,
      .commit_refiner = std::nullopt,
      .live = std::move(*live),
      .input_mode = options.initial_input_mode,
  });
  write_phase_end_line("phase_a_session", t0);
  BridgeState state{
      .warmup_receiver = std::nullopt,
      .refinement_receiver = std::nullopt,
      .session = std::move(session),
      .last_refinement_request = std::nullopt,
      .parked_engine = std::nullopt,
      .key_event_generation = 0,
      .full_preview_mode = full_preview_mode,
      .readiness = Readiness::PhaseA,
  };
  if (options.disable_full_warmup) {
    write_progress_line("full_warmup.disabled");
  } else {
    // Started after the phase A end line, so the time reported there does not include starting the
    // thread.
    state.warmup_receiver.emplace(start_warmup_thread());
  }
  return state;
}

void run_bridge(std::span<const std::string> args) {
  // Written before the arguments are parsed, so it appears even when a bad input mode ends the
  // process.
  write_progress_line("bridge_process.start");
  auto options = parse_bridge_options(args);
  if (!options) exit_with_line("invalid --initial-input-mode value: " + options.error());
  BridgeState state = start_bridge(*options);
  run_command_loop(state);
}

}  // namespace lotrevan
