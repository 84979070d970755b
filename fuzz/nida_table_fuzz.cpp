// Feeds arbitrary text to the NiDA layout parser. Every row it keeps must hold a
// non-empty UTF-8 output, read back the same from the line it would be written as,
// and be what a lookup finds unless an earlier row has its key and level.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/src/utf8.h"
#include "session/src/nida_table.h"

namespace {

const char* level_name(lotrevan::KeyLevel level) {
  switch (level) {
    case lotrevan::KeyLevel::Base:
      return "base";
    case lotrevan::KeyLevel::Shift:
      return "shift";
    case lotrevan::KeyLevel::AltGr:
      return "altgr";
  }
  std::abort();
}

std::string line_of(const lotrevan::NidaKey& key) {
  char head[64];
  std::snprintf(head, sizeof head, "k,%X,%s,", key.scancode, level_name(key.level));
  std::string line = head;
  for (char32_t c : lotrevan::to_u32(key.output)) {
    char cp[16];
    std::snprintf(cp, sizeof cp, "%X ", static_cast<unsigned>(c));
    line += cp;
  }
  return line + ",fuzz";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = lotrevan::parse_nida_table(text);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.output.empty() || !lotrevan::is_valid_utf8(row.output)) std::abort();
    const auto again = lotrevan::next_nida_row(line_of(row));
    if (!again || again->output != row.output || again->scancode != row.scancode ||
        again->level != row.level) {
      std::abort();
    }
    const auto* found = lotrevan::lookup_nida_key(row.scancode, row.level, rows);
    if (found == nullptr || found > &row) std::abort();
    if (found == &row) continue;
    if (found->scancode != row.scancode || found->level != row.level) std::abort();
  }
  return 0;
}
