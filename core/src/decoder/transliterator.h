#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/src/error.h"
#include "core/src/composer/composer.h"
#include "core/src/decoder/decode_types.h"

namespace lotrevan {

struct LegacyData;

// One decoding engine; immutable after `create` apart from the proposal cache and the scratch
// pool its decodes borrow working memory from. Move-only.
struct Transliterator {
  std::shared_ptr<const LegacyData> lexicon;
  std::shared_ptr<const LegacyData> legacy_lexicon;
  std::uint64_t legacy_search_limit = 0;
  std::optional<WeightedSpanContext> weighted_span;  // absent exactly in mode Legacy
  std::shared_ptr<const Composer> composer;
  DecoderSettings settings;

  // Never fails. Reads the global proposer slot (once) only for a non-Legacy engine whose
  // proposer_kind is 2 or more.
  static Transliterator create(std::shared_ptr<const LegacyData> lexicon,
                               std::shared_ptr<const Composer> composer,
                               const DecoderSettings& settings);

  // The first-phase engine over the built-in compiled lexicon and dictionary image, with a
  // search index over no keys and the first-phase settings.
  static DataResult<Transliterator> from_default_phase_a_data();
};

}  // namespace lotrevan
