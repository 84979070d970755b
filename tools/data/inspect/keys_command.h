#pragma once

// Typing through a session from the command line: key scripts, the scenario files of the
// session's tests, and the `keys` command that runs either.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/src/input_mode.h"
#include "session/src/session.h"
#include "session/src/snapshot.h"

namespace lotrevan {

// One key event as a front end would send it.
struct KeyStroke {
  std::uint32_t keyval = 0;
  std::uint32_t keycode = 0;
  std::uint32_t state = 0;
  std::string label;  // as written in the script

  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// A named key, as written between < and > in a script: a keysym name ("space", "Tab",
// "Caps_Lock", "KP_Enter", ...) or one printable character, after any of the prefixes S-
// (Shift), G- (AltGr), C- (Control) and R- (release).
std::expected<KeyStroke, std::string> parse_named_key(std::string_view name);

// A key script: plain characters are typed (upper-case letters and the symbols of shifted
// keys with Shift), `<Name>` sends a named key; `<less>` and `<greater>` type < and >.
// Key codes come from the US QWERTY layout.
std::expected<std::vector<KeyStroke>, std::string> parse_key_script(std::string_view script);

std::optional<InputMode> input_mode_from_name(std::string_view name);
std::optional<PreviewMode> preview_mode_from_name(std::string_view name);
std::string_view input_mode_name(InputMode mode);

// A session over the built-in data: "phase-a" (the first-phase engine, no refiners, preview
// off unless given) or "full" (live, visible and commit refiner over one full lexicon, built
// once per process; preview eager unless given).
std::expected<Session, std::string> make_keys_session(std::string_view engine, InputMode mode,
                                                      std::optional<PreviewMode> preview);

// Hands one key to the session as the bridge does, building a deferred preview first when a
// selection key arrives over an input without one.
KeyEventResult send_key(Session& session, const KeyStroke& key);

// "LABEL<TAB>consumed|passed<TAB>commit=…<TAB>preedit=…<TAB>candidates=…<TAB>preview=…": the
// first 5 candidates with the selected one in brackets, the preview's segments as piece:text
// with the focused one in brackets and the edited one marked '+'.
std::string format_key_line(const KeyStroke& key, const KeyEventResult& result,
                            const SessionSnapshot& snapshot);

struct ScenarioOutcome {
  bool passed = false;
  std::size_t checks = 0;  // expectations met
  std::string failure;     // "NAME:LINE: ..." for the first mismatch or bad step
};

// Runs a scenario: one step per line, blank lines and lines starting with '#' skipped.
//   engine phase-a|full      a new session (also: mode, preview before it)
//   mode roman|nida|char_pick, preview off|deferred|eager
//   type SCRIPT              a key script
//   key NAME                 one named key
//   expect FIELD [VALUE]     preedit, raw, commit, commit_starts, nocommit, committed (all
//                            commits since the engine step), consumed, mode, candidates[N],
//                            candidates.size, selected, segments.size, segment[N], piece[N],
//                            focus, edit, history TEXT N, history.size, history_changed
// Stops at the first mismatch. Key lines go to `trace` when it is given.
ScenarioOutcome run_scenario(std::string_view text, std::string_view name, std::FILE* trace);

// `keys [--engine phase-a|full] [--mode roman|nida|char_pick] [--preview off|deferred|eager]
// SCRIPT` types a key script through a session and prints one line per key; `--scenario FILE`
// runs a scenario file instead and fails at its first mismatch. Returns the exit status.
int keys_command(const std::vector<std::string>& args);

}  // namespace lotrevan
