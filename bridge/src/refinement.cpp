#include "bridge/src/refinement.h"

#include <thread>
#include <utility>

namespace lotrevan {

namespace {

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

RefinementThreadStarter& thread_starter() {
  static RefinementThreadStarter starter = start_detached;
  return starter;
}

}  // namespace

void set_refinement_thread_starter(RefinementThreadStarter starter) {
  thread_starter() = starter ? std::move(starter) : RefinementThreadStarter(start_detached);
}

// Stand-ins until the session's refinement job is available.
void refine_composition_step(BridgeState&, std::string_view, ResponseTimings&) {}

void poll_refinement_result(BridgeState&) {}

bool refinement_outstanding(const BridgeState&) { return false; }

}  // namespace lotrevan
