/*
 * Builds a transliterator from the built-in compiled lexicon and the dictionary image. The parsed
 * entries and the image together give the lookup data, the image also gives the composer, and a
 * failure to parse or open returns that error before anything is assembled.
 */
#include <memory>
#include <utility>

#include "core/src/decoder/settings_presets.h"
#include "core/src/decoder/transliterator.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"

namespace lotrevan {

DataResult<Transliterator> Transliterator::from_default_phase_a_data() {
  auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
  if (!entries) return std::unexpected(entries.error());
  auto image = DictionaryImage::open();
  if (!image) return std::unexpected(image.error());
  auto lexicon = build_first_phase_legacy_data(std::move(*entries), *image);
  auto composer = std::make_shared<const Composer>(Composer{*image});
  return create(std::move(lexicon), std::move(composer), kPhaseASettings);
}

}  // namespace lotrevan
