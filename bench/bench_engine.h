// The engine of one role for a benchmark, built as the data tool builds it.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>
#include <utility>

#include "core/src/decoder/transliterator.h"
#include "tools/data/inspect/engine_roles.h"

namespace lotrevan::bench {

// The engine of `role`, or nothing with the benchmark marked skipped.
inline std::optional<Transliterator> engine_or_skip(benchmark::State& state,
                                                    std::string_view role) {
  auto engine = engine_for_role(role);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return std::nullopt;
  }
  return std::move(*engine);
}

}  // namespace lotrevan::bench
