/*
 * Maps each readiness value to its fixed lower-case name; a value outside the four enumerators
 * reads as phase_a.
 */
#include "bridge/src/bridge_state.h"

namespace lotrevan {

std::string_view readiness_name(Readiness readiness) {
  switch (readiness) {
    case Readiness::PhaseA:
      return "phase_a";
    case Readiness::FullPending:
      return "full_pending";
    case Readiness::Full:
      return "full";
    case Readiness::Failed:
      return "failed";
  }
  return "phase_a";
}

}  // namespace lotrevan
