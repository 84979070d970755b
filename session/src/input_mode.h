#pragma once

#include <cstdint>

namespace lotrevan {

// How the session handles typed keys; written "roman", "nida" and "char_pick"
// in commands and snapshots.
enum class InputMode : std::uint8_t { Roman = 0, Nida = 1, CharPick = 2 };

}  // namespace lotrevan
