#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lotrevan {

// The level a key is pressed at; the names are those of the table's `modifiers` column.
enum class KeyLevel : std::uint8_t {
  Base = 0,   // no modifier
  Shift = 1,  // state bit 0x1
  AltGr = 2,  // state bit 0x80
};

// One row of the NiDA layout: what the key types at one level.
struct NidaKey {
  std::string output;      // one or two code points, never empty
  std::uint32_t scancode;  // Linux input-event key code of the physical key
  KeyLevel level;
};

// The built-in layout as embedded (CSV, header line first).
std::string_view builtin_nida_csv();

// The built-in layout, parsed on the first call (thread-safe) and kept for the
// rest of the process.
const std::vector<NidaKey>& nida_table_once();

// Every row of the CSV after its first (header) line; bad lines are skipped.
std::vector<NidaKey> parse_nida_table(std::string_view text);

// One data line "key,scancode,modifiers,output_codepoints,source"; nothing for a bad line.
std::optional<NidaKey> next_nida_row(std::string_view line);

// Hexadecimal code points separated by white space, as text; nothing when a
// token is not a hexadecimal scalar value. No tokens give an empty text.
std::optional<std::string> codepoints_to_string(std::string_view text);

// The first row, in table order, for this key code and level; null when there is none.
const NidaKey* lookup_nida_key(std::uint32_t scancode, KeyLevel level,
                               std::span<const NidaKey> table = nida_table_once());

}  // namespace lotrevan
