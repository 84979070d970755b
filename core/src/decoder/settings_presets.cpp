/*
 * Chooses the visible refiner's settings from an environment variable that is read again on each
 * call, so a later change takes effect without a restart.
 */
#include "core/src/decoder/settings_presets.h"

#include <cstdlib>

namespace lotrevan {

DecoderSettings visible_refiner_settings_for(std::optional<std::string_view> span_proposals) {
  // Exact bytes only: other letter cases or surrounding blanks name no proposer.
  if (span_proposals != "static-test" && span_proposals != "model") return kVisibleRefinerSettings;
  DecoderSettings settings =
      with_budget_and_mode(kVisibleRefinerSettings, 2000, DecoderMode::Shadow);
  // Both accepted texts imply a present value, so the dereference is valid here.
  settings.proposer_kind = *span_proposals == "static-test" ? 1 : 2;
  return settings;
}

DecoderSettings visible_refiner_settings() {
  const char* value = std::getenv("LOTREVAN_SPAN_PROPOSALS");
  return visible_refiner_settings_for(value ? std::optional<std::string_view>(value)
                                            : std::nullopt);
}

}  // namespace lotrevan
