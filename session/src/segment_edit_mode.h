#pragma once

// Roman composition editing: the operations are members of `Session` (session.h); this header
// holds what the commit and the snapshot share.

#include <string_view>

#include "session/src/segment_model.h"

namespace lotrevan {

// The text a preview segment stands for: its selected alternative when that index is valid,
// else its first alternative, else the empty text.
std::string_view segment_text(const PreviewSegment& segment);

}  // namespace lotrevan
