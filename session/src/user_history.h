#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/roman_lookup/user_history.h"

namespace lotrevan {

// Where history.tsv lives: $XDG_CONFIG_HOME/lotrevan/history.tsv, else
// $HOME/.config/lotrevan/history.tsv. An empty or relative value counts as
// unset. Reads the environment on every call.
std::optional<std::filesystem::path> user_history_path();

// Reads the history file; never fails. Anything unreadable gives an empty
// history; a malformed line is skipped on its own. A file that exists but
// cannot be read is remembered: no later save replaces it (until a load of
// the same path reads it).
UserHistory load_user_history();

// The entries of the text of a history file (the load rules without the file).
UserHistory parse_user_history(std::string_view content);

// A text that can stand in the file: no TAB, line feed, carriage return or NUL.
bool is_storable_history_text(std::string_view text);

// Counts one commit of `piece`. Empty and unstorable texts are not counted
// (false); a count at the largest 64-bit value stays there.
bool count_committed_piece(UserHistory& history, std::string_view piece);

// The exact file content: "text\tcount" lines sorted by their bytes, joined by
// line feeds, no final line feed. Unstorable texts are left out.
std::string format_user_history(const UserHistory& history);

// Writes the whole history to its file (nothing without a path), through a
// symbolic link if the path is one. The error is "history save failed: " and
// the operating system's message, then " (os error N)" with its errno. An
// existing file that cannot be read now, or could not be read when it was
// loaded, is never replaced, and a failed save leaves the old file as it was.
// The temporary file beside it has one name, locked while a save writes it.
std::expected<void, std::string> save_user_history(const UserHistory& history);

}  // namespace lotrevan
