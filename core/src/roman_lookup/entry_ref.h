#pragma once

#include <cstdint>

namespace lotrevan {

// One dictionary entry found for a span, ranked by compare_entry_refs.
struct EntryRef {
  std::uint64_t entry_id = 0;
  std::uint64_t gram_hits = 0;
  bool primary_exact = false;
  bool exact = false;
  bool alias = false;

  friend bool operator==(const EntryRef&, const EntryRef&) = default;
};

}  // namespace lotrevan
