/*
 * Supplies bridge tests with engines and runner states, so that they need neither a full build nor
 * a warm-up thread. One lexicon and composer are built on first use and shared by the engines made
 * afterwards. A test that passes its own promise to first_phase_state can set it or drop it to
 * play the warm-up's part.
 */
#pragma once

#include <memory>
#include <string>

#include "bridge/src/bridge_state.h"
#include "bridge/src/warmup.h"
#include "core/src/composer/composer.h"
#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {

// First-phase engines over one lexicon built once per test program.
inline Transliterator first_phase_engine() {
  // A local static is initialized once, on the first call; later calls only create another
  // Transliterator over the same pair.
  static const auto shared = [] {
    auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
    auto image = DictionaryImage::open();
    auto lexicon = build_first_phase_legacy_data(std::move(*entries), *image);
    auto composer = std::make_shared<const Composer>(Composer{*image});
    return std::make_pair(lexicon, composer);
  }();
  return Transliterator::create(shared.first, shared.second, kPhaseASettings);
}

// Three first-phase engines stand in for a full engine.
inline FullEngine stand_in_full_engine() {
  // All three use the phase-A settings, so these engines can show the upgrade's flow but no
  // difference in settings.
  return FullEngine{first_phase_engine(), first_phase_engine(), first_phase_engine()};
}

// A first-phase runner state whose warm-up channel the test drives through `sender`.
inline BridgeState first_phase_state(WarmupSender* sender,
                                     PreviewMode full_preview = PreviewMode::Eager) {
  BridgeState state{
      .warmup_receiver = std::nullopt,
      .refinement_receiver = std::nullopt,
      .session = Session::create(SessionBundle{.history = {},
                                               .page_size = 10,
                                               .preview_mode = PreviewMode::Off,
                                               .visible_refiner = std::nullopt,
                                               .commit_refiner = std::nullopt,
                                               .live = first_phase_engine(),
                                               .input_mode = InputMode::Roman}),
      .last_refinement_request = std::nullopt,
      .parked_engine = std::nullopt,
      .key_event_generation = 0,
      .full_preview_mode = full_preview,
      .readiness = Readiness::PhaseA,
  };
  // get_future throws when called twice on one promise, so each state needs its own sender. With
  // null there is no channel and poll_full_warmup returns at once.
  if (sender != nullptr) state.warmup_receiver.emplace(sender->get_future());
  return state;
}

}  // namespace lotrevan
