/*
 * Takes the process from log set-up to exit: it installs the log, registers the provider, runs the
 * bridge until that returns, and reports the last inference status.
 */
#include "bridge/src/main.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bridge/src/log.h"
#include "bridge/src/progress.h"
#include "bridge/src/startup.h"
#include "neural/src/provider.h"

namespace lotrevan {

void program_main(std::span<const std::string> args) {
  install_bridge_log();
  const bool registered = provider_from_env();
  write_progress_line(std::string("pelor_provider.registered=") + (registered ? "true" : "false"));
  if (!registered) {
    write_progress_line(
        "pelor_provider.unconfigured set LOTREVAN_PELOR_MODEL_DIR and LOTREVAN_PELOR_VOCAB to "
        "arm the model");
  }
  run_bridge(args);
  // The buffer is owned here and freed as a char array; null prints as an empty status.
  std::unique_ptr<char[]> status(last_status_c_string());
  write_progress_line("pelor_provider.last_inference=" +
                      utf8_lossy(status ? std::string_view(status.get()) : std::string_view()));
  // _exit does not flush stdio buffers, so it is done by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads may still be running: static destructors must not run under them.
  ::_exit(0);
}

}  // namespace lotrevan
