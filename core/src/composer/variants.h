#pragma once

#include <vector>

#include "core/src/composer/composer.h"

namespace lotrevan {

// Up to four alternative segment lists of a trie-segmented composition, best first.
std::vector<std::vector<ComposerSegment>> composer_build_variants(const Composer& composer,
                                                                  const Composition& composition);

// True when `a` must stand before `b` among the variants.
bool segmentation_path_less(const std::vector<ComposerSegment>& a,
                            const std::vector<ComposerSegment>& b);

}  // namespace lotrevan
