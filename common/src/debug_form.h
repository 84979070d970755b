#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lotrevan {

// Debug form of a text: double-quoted, with \" \\ \t \r \n \0 escapes and
// characters that do not print written as \u{hex}. Invalid UTF-8 bytes are
// written as \xHH (the path form).
std::string debug_text(std::string_view text);

// Debug form of a path: as a text, each byte that is not valid UTF-8 as \xHH.
inline std::string debug_path(std::string_view path) { return debug_text(path); }

// None, or Some("...") with the text's debug form.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace lotrevan
