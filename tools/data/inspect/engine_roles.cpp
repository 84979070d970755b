/*
 * Builds a decoding engine for a role name from the data compiled into the program.
 * engine_for_role maps the name to a settings preset, and full_engine does the loading that three
 * of the four roles share; "phase-a" has its own factory. Each call builds its data afresh, so
 * callers that need an engine repeatedly should keep the one they get.
 */
#include "tools/data/inspect/engine_roles.h"

#include <memory>
#include <utility>

#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "neural/src/provider.h"

namespace lotrevan {
namespace {

// Parses the lexicon and opens the image before building, and a failure in either returns its
// message. The parsed entries are moved into the build and must not be used after it.
std::expected<Transliterator, std::string> full_engine(const DecoderSettings& settings) {
  auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
  if (!entries) return std::unexpected(entries.error().display());
  auto image = DictionaryImage::open();
  if (!image) return std::unexpected(image.error().display());
  // The decoders read no next-word statistics, so the inspection engine goes without them.
  auto lexicon = build_legacy_data(std::move(*entries), CorpusStats{}, NextWordStats{}, *image);
  auto composer = std::make_shared<const Composer>(Composer{*image});
  release_build_memory();
  return Transliterator::create(std::move(lexicon), std::move(composer), settings);
}

}  // namespace

std::expected<Transliterator, std::string> engine_for_role(std::string_view role) {
  if (role == "phase-a") {
    auto engine = Transliterator::from_default_phase_a_data();
    if (!engine) return std::unexpected(engine.error().display());
    return std::move(*engine);
  }
  if (role == "live") return full_engine(kLiveSettings);
  if (role == "visible") {
    // As at program start: the model named by the environment, for proposer kind "model".
    provider_from_env();
    return full_engine(visible_refiner_settings());
  }
  if (role == "commit") return full_engine(kCommitRefinerSettings);
  return std::unexpected("unknown engine: " + std::string(role));
}

}  // namespace lotrevan
