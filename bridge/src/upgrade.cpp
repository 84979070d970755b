/*
 * Moves a session from its first-phase engine to the full one without disturbing text that is
 * being composed. A poll or a bounded wait takes the future out of the state, reads it once and
 * hands the result to apply_warmup_result, which installs the engine at once or parks it while
 * raw_input is non-empty. A parked engine stays put until install_parked_engine_if_idle is called
 * with raw_input empty.
 */
#include "bridge/src/upgrade.h"

#include <future>
#include <utility>

#include "bridge/src/progress.h"
#include "common/src/utf8.h"

namespace lotrevan {
namespace {

void install(BridgeState& state, FullEngine engine) {
  state.session.apply_upgrade(std::move(engine.live), std::move(engine.visible_refiner),
                              std::move(engine.commit_refiner), state.full_preview_mode);
  // Set last, so Full is not recorded if apply_upgrade throws.
  state.readiness = Readiness::Full;
}

// The message of a ready channel; none when the sender went away without one.
std::optional<WarmupResult> take_ready(WarmupReceiver& receiver) {
  // get() throws future_error when the promise was destroyed unset; an exception of another type
  // would pass through.
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

void apply_warmup_result(BridgeState& state, WarmupResult result) {
  if (!result) {
    state.readiness = Readiness::Failed;
    write_progress_line("full_warmup.failed error=" + result.error());
    return;
  }
  if (!state.session.raw_input.empty()) {
    state.parked_engine.reset();
    state.parked_engine.emplace(std::move(*result));
    state.readiness = Readiness::FullPending;
    write_progress_line("full_upgrade.deferred active_composition=true");
    return;
  }
  install(state, std::move(*result));
  write_progress_line("full_upgrade.applied");
}

void poll_full_warmup(BridgeState& state) {
  if (!state.warmup_receiver) return;
  WarmupReceiver& receiver = *state.warmup_receiver;
  // valid() is tested first because wait_for on a future without shared state is undefined. The
  // zero wait only asks whether the result is there.
  if (!receiver.valid() ||
      receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  // Emptying the slot first makes later polls return at the first check, as get() may be called
  // only once.
  WarmupReceiver taken = std::move(receiver);
  state.warmup_receiver.reset();
  if (auto result = take_ready(taken)) {
    apply_warmup_result(state, std::move(*result));
  } else {
    state.readiness = Readiness::Failed;
    write_progress_line("full_warmup.disconnected");
  }
}

void install_parked_engine_if_idle(BridgeState& state) {
  if (state.readiness != Readiness::FullPending || !state.session.raw_input.empty()) return;
  if (!state.parked_engine) return;
  FullEngine engine = std::move(*state.parked_engine);
  state.parked_engine.reset();
  install(state, std::move(engine));
  write_progress_line("full_upgrade.applied_after_idle");
}

void enter_wait_for_full_engine(BridgeState& state, std::chrono::milliseconds timeout) {
  // An 11-character composition returns here at once, before the start line is written.
  if (char_count(state.session.raw_input) < kEnterWaitMinChars || !state.warmup_receiver) return;
  WarmupReceiver receiver = std::move(*state.warmup_receiver);
  state.warmup_receiver.reset();
  write_progress_line("enter_wait_for_refiner.start timeout_ms=" + std::to_string(timeout.count()));
  if (!receiver.valid() || receiver.wait_for(timeout) != std::future_status::ready) {
    write_progress_line("enter_wait_for_refiner.timeout");
    // The receiver goes back into the state so that a later poll can still collect the result;
    // readiness is unchanged.
    state.warmup_receiver.emplace(std::move(receiver));
    return;
  }
  if (auto result = take_ready(receiver)) {
    apply_warmup_result(state, std::move(*result));
  } else {
    state.readiness = Readiness::Failed;
    write_progress_line("enter_wait_for_refiner.disconnected");
  }
}

}  // namespace lotrevan
