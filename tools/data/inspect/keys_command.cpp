/*
 * Drives an input session from text and reports what each key did. A script or a scenario step is
 * first parsed into KeyStroke values, a session is made for the chosen engine, and the keys then
 * go through send_key one at a time, so both ways of running share the same key path. Scenario
 * runs also keep state between lines: the current session, the last key's result and the text
 * committed so far, against which expectations are checked. The full engine's lexicon and composer
 * are cached for the life of the process. Parsing always comes before the first key is sent, so a
 * malformed script sends nothing.
 */
#include "tools/data/inspect/keys_command.h"

#include <charconv>
#include <memory>
#include <utility>

#include "core/src/decoder/settings_presets.h"
#include "core/src/roman_lookup/builtin_data.h"
#include "core/src/roman_lookup/compiled_io.h"
#include "core/src/roman_lookup/legacy_data.h"
#include "session/src/key_dispatch.h"
#include "tools/data/build/command_io.h"

namespace lotrevan {
namespace {

constexpr std::string_view kKeysUsage =
    "usage: lotrevan-data keys [--engine phase-a|full] [--mode roman|nida|char_pick] "
    "[--preview off|deferred|eager] (SCRIPT | --scenario FILE)";

struct NamedKey {
  std::string_view name;
  std::uint32_t keyval;
  std::uint32_t keycode;  // Linux input-event key code
};

// Names accepted between angle brackets, matched exactly and with case. Two names may share a
// keycode and differ only in keyval, as KP_2 and KP_Down do with 80, so both columns matter.
constexpr NamedKey kNamedKeys[] = {
    {"space", 0x20, 57},       {"less", '<', 51},         {"greater", '>', 52},
    {"BackSpace", 0xFF08, 14}, {"Tab", 0xFF09, 15},       {"Return", 0xFF0D, 28},
    {"Escape", 0xFF1B, 1},     {"Home", 0xFF50, 102},     {"Left", 0xFF51, 105},
    {"Up", 0xFF52, 103},       {"Right", 0xFF53, 106},    {"Down", 0xFF54, 108},
    {"End", 0xFF57, 107},      {"Delete", 0xFFFF, 111},   {"KP_Tab", 0xFF89, 15},
    {"KP_Enter", 0xFF8D, 96},  {"KP_Left", 0xFF96, 75},   {"KP_Up", 0xFF97, 72},
    {"KP_Right", 0xFF98, 77},  {"KP_Down", 0xFF99, 80},   {"KP_0", 0xFFB0, 82},
    {"KP_1", 0xFFB1, 79},      {"KP_2", 0xFFB2, 80},      {"KP_3", 0xFFB3, 81},
    {"KP_4", 0xFFB4, 75},      {"KP_5", 0xFFB5, 76},      {"KP_6", 0xFFB6, 77},
    {"KP_7", 0xFFB7, 71},      {"KP_8", 0xFFB8, 72},      {"KP_9", 0xFFB9, 73},
    {"F1", 0xFFBE, 59},        {"F2", 0xFFBF, 60},        {"F12", 0xFFC9, 88},
    {"Shift_L", 0xFFE1, 42},   {"Control_L", 0xFFE3, 29}, {"Caps_Lock", 0xFFE5, 58},
    {"Alt_L", 0xFFE9, 56},
};

// Characters a US keyboard types with Shift held.
constexpr std::string_view kShiftedSymbols = "~!@#$%^&*()_+{}|:\"<>?";

// Builds the stroke for one printable character. The keyval keeps the case while the keycode is
// looked up for the folded letter, so 'A' gives keyval 0x41 with Shift and the keycode found for
// its folded form. A character with no known key gets keycode 0.
KeyStroke typed_character(char c) {
  const auto keyval = static_cast<std::uint32_t>(static_cast<unsigned char>(c));
  const bool shifted = (c >= 'A' && c <= 'Z') || kShiftedSymbols.find(c) != std::string::npos;
  // '#' has no table entry; its key is the digit 3's.
  const std::uint32_t keycode =
      c == '#' ? 4 : fallback_keycode(fold_ascii_letter(keyval)).value_or(0);
  return KeyStroke{keyval, keycode, shifted ? kShiftMask : 0u, std::string(1, c)};
}

// Accepts only a complete unsigned decimal number: "12" gives 12, while "", "-1", "12x" and a
// value too large for 64 bits give nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<bool> parse_flag(std::string_view text) {
  if (text == "yes" || text == "true") return true;
  if (text == "no" || text == "false") return false;
  return std::nullopt;
}

// Spells an absent index as "none", which is what a scenario writes to expect no selection, focus
// or edit.
std::string optional_index(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "none";
}

// The full lexicon, built once: every scenario of a run shares it.
std::expected<std::shared_ptr<const LegacyData>, std::string> full_lexicon(
    std::shared_ptr<const Composer>& composer) {
  // Both caches are filled only after the lexicon and the image have loaded, so a failed load
  // leaves them empty and the next call tries again. There is no locking around the check.
  static std::shared_ptr<const LegacyData> lexicon;
  static std::shared_ptr<const Composer> cached_composer;
  if (!lexicon) {
    auto entries = parse_compiled_lexicon(builtin_compiled_lexicon());
    if (!entries) return std::unexpected(entries.error().display());
    auto image = DictionaryImage::open();
    if (!image) return std::unexpected(image.error().display());
    // Corpus and next-word statistics are passed empty, so results here come without them.
    lexicon = build_legacy_data(std::move(*entries), CorpusStats{}, NextWordStats{}, *image);
    cached_composer = std::make_shared<const Composer>(Composer{*image});
  }
  // The caller's composer is set only on success; on an error return it is left as it was.
  composer = cached_composer;
  return lexicon;
}

// Tells which keys make send_key build a missing preview first in deferred mode. Besides the
// listed keys these are the digits 1 to 9 and KP_1 to KP_9; both zeros are left out.
bool is_deferred_trigger(std::uint32_t keyval) {
  switch (keyval) {
    case 0xFF51:
    case 0xFF52:
    case 0xFF53:
    case 0xFF54:
    case 0xFF89:
    case 0xFF96:
    case 0xFF98:
    case 0xFF99:
    case 0x20:
      return true;
    default:
      return (keyval >= 0x31 && keyval <= 0x39) || (keyval >= 0xFFB1 && keyval <= 0xFFB9);
  }
}

}  // namespace

std::expected<KeyStroke, std::string> parse_named_key(std::string_view name) {
  std::uint32_t state = 0;
  const std::string_view written = name;
  // Modifiers stack as single letters followed by '-', so "C-S-a" sets both bits. The size test
  // keeps at least one character for the key itself, which lets "S--" mean Shift with the '-' key.
  while (name.size() > 2 && name[1] == '-') {
    switch (name[0]) {
      case 'S':
        state |= kShiftMask;
        break;
      case 'G':
        state |= kAltGrMask;
        break;
      case 'C':
        state |= 0x4;
        break;
      case 'R':
        state |= 0x40000000;
        break;
      default:
        return std::unexpected("unknown modifier in <" + std::string(written) + ">");
    }
    name.remove_prefix(2);
  }
  KeyStroke key;
  // Any single printable character except space names itself; space must be written by its table
  // name. A modifier does not change the keyval: "S-a" stays 'a' with Shift set, whereas "A" is
  // keyval 'A' with Shift.
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
    key = typed_character(name[0]);
    key.state = state | (key.state & kShiftMask);
  } else {
    const NamedKey* found = nullptr;
    for (const auto& k : kNamedKeys) {
      if (k.name == name) found = &k;
    }
    if (found == nullptr) return std::unexpected("unknown key <" + std::string(written) + ">");
    key = KeyStroke{found->keyval, found->keycode, state, {}};
    // The table has no state column, so Shift is added here for "less" and "greater", matching
    // what typed_character does for the same characters.
    if (found->keyval == '<' || found->keyval == '>') key.state |= kShiftMask;
  }
  // Replaces the one-character label, so the trace shows the name as written, modifiers included,
  // such as <C-a>.
  key.label = "<" + std::string(written) + ">";
  return key;
}

// Turns a script into strokes: "ab<Return>" gives three. The first error ends parsing and drops
// the keys read so far. A '<' always opens a key name, so the character itself is written <less>
// or <<>.
std::expected<std::vector<KeyStroke>, std::string> parse_key_script(std::string_view script) {
  std::vector<KeyStroke> keys;
  std::size_t pos = 0;
  while (pos < script.size()) {
    const char c = script[pos];
    if (c == '<') {
      // The search starts after the '<'. For "<>>" at offset 0, close is 1 and the next character
      // is '>', so end becomes 2 and the name is ">". A "<>" not followed by '>' has an empty name
      // and fails as an unknown key.
      const std::size_t close = script.find('>', pos + 1);
      // "<>>" names the key '>'.
      const std::size_t end =
          close == pos + 1 && pos + 2 < script.size() && script[pos + 2] == '>' ? pos + 2 : close;
      if (end == std::string_view::npos) {
        return std::unexpected("unclosed < at offset " + std::to_string(pos));
      }
      auto key = parse_named_key(script.substr(pos + 1, end - pos - 1));
      if (!key) return std::unexpected(key.error());
      keys.push_back(std::move(*key));
      pos = end + 1;
      continue;
    }
    // The unsigned cast makes bytes above 0x7F compare as large values, so each byte of a
    // non-ASCII UTF-8 character is refused along with tabs and other controls.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      return std::unexpected("not a printable ASCII character at offset " + std::to_string(pos));
    }
    // Uses the same keyval and keycode as the table's "space", but is labelled with the blank
    // itself.
    if (c == ' ') {
      keys.push_back(KeyStroke{0x20, 57, 0, " "});
    } else {
      keys.push_back(typed_character(c));
    }
    ++pos;
  }
  return keys;
}

std::optional<InputMode> input_mode_from_name(std::string_view name) {
  if (name == "roman") return InputMode::Roman;
  if (name == "nida") return InputMode::Nida;
  if (name == "char_pick") return InputMode::CharPick;
  return std::nullopt;
}

std::optional<PreviewMode> preview_mode_from_name(std::string_view name) {
  if (name == "off") return PreviewMode::Off;
  if (name == "deferred") return PreviewMode::Deferred;
  if (name == "eager") return PreviewMode::Eager;
  return std::nullopt;
}

// The inverse of input_mode_from_name, so a mode read from a scenario compares equal to its own
// name in a "mode" expectation.
std::string_view input_mode_name(InputMode mode) {
  switch (mode) {
    case InputMode::Nida:
      return "nida";
    case InputMode::CharPick:
      return "char_pick";
    case InputMode::Roman:
      break;
  }
  return "roman";
}

// An unset preview means the engine's own default: Off for phase-a, Eager for full. Phase-a runs
// with a live transliterator alone; full adds separate refiners for the visible and the committed
// text, all three made from the same lexicon and composer. History starts empty, so runs do not
// affect each other through it.
std::expected<Session, std::string> make_keys_session(std::string_view engine, InputMode mode,
                                                      std::optional<PreviewMode> preview) {
  if (engine == "phase-a") {
    auto live = Transliterator::from_default_phase_a_data();
    if (!live) return std::unexpected(live.error().display());
    return Session::create(SessionBundle{.history = {},
                                         .page_size = 10,
                                         .preview_mode = preview.value_or(PreviewMode::Off),
                                         .visible_refiner = std::nullopt,
                                         .commit_refiner = std::nullopt,
                                         .live = std::move(*live),
                                         .input_mode = mode});
  }
  if (engine == "full") {
    std::shared_ptr<const Composer> composer;
    auto lexicon = full_lexicon(composer);
    if (!lexicon) return std::unexpected(lexicon.error());
    return Session::create(SessionBundle{
        .history = {},
        .page_size = 10,
        .preview_mode = preview.value_or(PreviewMode::Eager),
        .visible_refiner = Transliterator::create(*lexicon, composer, visible_refiner_settings()),
        .commit_refiner = Transliterator::create(*lexicon, composer, kCommitRefinerSettings),
        .live = Transliterator::create(*lexicon, composer, kLiveSettings),
        .input_mode = mode});
  }
  return std::unexpected("unknown engine: " + std::string(engine));
}

KeyEventResult send_key(Session& session, const KeyStroke& key) {
  // In deferred mode the preview may not exist yet when a key that relies on it arrives. It is
  // built before handle_key so that the key acts on it; with a preview already present, or no raw
  // input, nothing is rebuilt.
  if (session.preview_mode == PreviewMode::Deferred && is_deferred_trigger(key.keyval) &&
      !session.preview && !session.raw_input.empty()) {
    // Passes a copy, so the argument does not refer to the session member while the session is
    // being changed.
    session.rebuild_segmented_preview(std::string(session.raw_input));
  }
  return session.handle_key(key.keyval, key.keycode, key.state);
}

// Writes one tab-separated line from the result of the key and the snapshot taken after it. A key
// that commits nothing shows "(none)", which differs from committing an empty text.
std::string format_key_line(const KeyStroke& key, const KeyEventResult& result,
                            const SessionSnapshot& snapshot) {
  std::string line = key.label;
  line += result.consumed ? "\tconsumed" : "\tpassed";
  line += "\tcommit=";
  line += result.commit_text ? *result.commit_text : "(none)";
  line += "\tpreedit=";
  line += snapshot.preedit;
  line += "\tcandidates=";
  // At most five candidates are listed, the selected one in brackets. With seven, the line ends in
  // "(+2)", and a selection at index 5 or later shows no brackets.
  for (std::size_t i = 0; i < snapshot.candidates.size() && i < 5; ++i) {
    if (i > 0) line += ' ';
    const bool selected = snapshot.selected_index == i;
    if (selected) line += '[';
    line += snapshot.candidates[i];
    if (selected) line += ']';
  }
  if (snapshot.candidates.size() > 5) {
    line += " (+" + std::to_string(snapshot.candidates.size() - 5) + ")";
  }
  line += "\tpreview=";
  // Each segment is written input:output. Brackets mark the focused one and '+' the one being
  // edited, so a segment that is both reads "[+input:output]".
  for (std::size_t i = 0; i < snapshot.segment_preview.size(); ++i) {
    const auto& item = snapshot.segment_preview[i];
    if (i > 0) line += ' ';
    if (item.focused) line += '[';
    if (snapshot.segment_edit_index == i) line += '+';
    line += item.input;
    line += ':';
    line += item.output;
    if (item.focused) line += ']';
  }
  return line;
}

namespace {

// What carries over from one scenario line to the next. The session stays empty until a step needs
// it, so mode and preview steps placed earlier decide how it is created. `last` holds only the
// latest key's result, while `committed` joins the commits of all keys since the last engine step.
struct ScenarioState {
  std::string engine = "phase-a";
  InputMode mode = InputMode::Roman;
  std::optional<PreviewMode> preview;
  std::optional<Session> session;
  KeyEventResult last;
  std::string committed;
};

// "field[N]" split into the field and N.
std::optional<std::pair<std::string_view, std::uint64_t>> indexed_field(std::string_view field) {
  const std::size_t open = field.find('[');
  // A '[' was found, so the field is not empty and back() is valid. With ']' last, the length
  // below cannot wrap: "segment[2]" has open at 7 and size 10, leaving one character.
  if (open == std::string_view::npos || field.back() != ']') return std::nullopt;
  const auto index = parse_count(field.substr(open + 1, field.size() - open - 2));
  if (!index) return std::nullopt;
  return std::pair{field.substr(0, open), *index};
}

// Empty when the expectation holds, else what differs.
std::expected<std::string, std::string> check_expectation(const ScenarioState& state,
                                                          std::string_view field,
                                                          std::string_view value) {
  // The caller must have created the session. A mismatch comes back as a non-empty string, and an
  // expectation that cannot be understood as an error.
  const Session& session = *state.session;
  const SessionSnapshot snap = session.snapshot();
  const auto compare = [&](std::string_view got) -> std::expected<std::string, std::string> {
    if (got == value) return std::string();
    return "expected " + std::string(field) + " \"" + std::string(value) + "\", got \"" +
           std::string(got) + "\"";
  };
  if (field == "preedit") return compare(snap.preedit);
  if (field == "raw") return compare(snap.raw_preedit);
  if (field == "commit") {
    if (!state.last.commit_text) return "expected commit \"" + std::string(value) + "\", got none";
    return compare(*state.last.commit_text);
  }
  if (field == "nocommit") {
    if (!state.last.commit_text) return std::string();
    return "expected no commit, got \"" + *state.last.commit_text + "\"";
  }
  if (field == "commit_starts") {
    if (state.last.commit_text && state.last.commit_text->starts_with(value)) return std::string();
    return "expected a commit starting \"" + std::string(value) + "\", got " +
           (state.last.commit_text ? "\"" + *state.last.commit_text + "\"" : "none");
  }
  if (field == "committed") return compare(state.committed);
  if (field == "mode") return compare(input_mode_name(snap.input_mode));
  if (field == "consumed" || field == "history_changed") {
    const auto flag = parse_flag(value);
    if (!flag) return std::unexpected("expected yes or no, got \"" + std::string(value) + "\"");
    const bool got = field == "consumed" ? state.last.consumed : state.last.history_changed;
    // On agreement the expected word is compared with itself, so "true" passes as well as "yes";
    // otherwise the actual state is reported as yes or no.
    return compare(got == *flag ? value : std::string_view(got ? "yes" : "no"));
  }
  if (field == "selected") return compare(optional_index(snap.selected_index));
  if (field == "focus") return compare(optional_index(snap.focused_segment_index));
  if (field == "edit") return compare(optional_index(snap.segment_edit_index));
  if (field == "candidates.size") return compare(std::to_string(snap.candidates.size()));
  if (field == "segments.size") return compare(std::to_string(snap.segment_preview.size()));
  if (field == "history.size") return compare(std::to_string(session.history.size()));
  if (field == "history") {
    // Splits at the last space, so the text may contain spaces: "a b 3" looks up "a b" and expects
    // 3. Text missing from the history counts as 0, so a count of 0 can check its absence.
    const std::size_t space = value.rfind(' ');
    const auto count =
        space == std::string_view::npos ? std::nullopt : parse_count(value.substr(space + 1));
    if (!count) return std::unexpected("expected history TEXT COUNT");
    const auto it = session.history.find(std::string(value.substr(0, space)));
    const std::uint64_t got = it == session.history.end() ? 0 : it->second;
    if (got == *count) return std::string();
    return "expected history \"" + std::string(value.substr(0, space)) + "\" " +
           std::to_string(*count) + ", got " + std::to_string(got);
  }
  // An index past the end is compared as a placeholder text, so it reads as an ordinary mismatch
  // instead of an error. Other names fall through to the unknown expectation below.
  if (const auto indexed = indexed_field(field)) {
    const auto [name, index] = *indexed;
    if (name == "candidates") {
      if (index >= snap.candidates.size()) return compare("(no entry)");
      return compare(snap.candidates[index]);
    }
    if (name == "segment" || name == "piece") {
      if (index >= snap.segment_preview.size()) return compare("(no segment)");
      const auto& item = snap.segment_preview[index];
      return compare(name == "segment" ? item.output : item.input);
    }
  }
  return std::unexpected("unknown expectation \"" + std::string(field) + "\"");
}

}  // namespace

// Runs the steps in order and stops at the first failure, whose message carries the scenario name
// and line number. Passing a null trace runs it without printing keys.
ScenarioOutcome run_scenario(std::string_view text, std::string_view name, std::FILE* trace) {
  ScenarioOutcome outcome;
  ScenarioState state;
  std::size_t line_number = 0;
  const auto fail = [&](const std::string& message) {
    outcome.passed = false;
    outcome.failure = std::string(name) + ":" + std::to_string(line_number) + ": " + message;
    return outcome;
  };
  // Creates the session on first use and does nothing when one exists, so steps can call it
  // freely.
  const auto ensure_session = [&]() -> std::expected<void, std::string> {
    if (state.session) return {};
    auto session = make_keys_session(state.engine, state.mode, state.preview);
    if (!session) return std::unexpected(session.error());
    state.session.emplace(std::move(*session));
    return {};
  };
  const auto press = [&](const KeyStroke& key) {
    state.last = send_key(*state.session, key);
    if (state.last.commit_text) state.committed += *state.last.commit_text;
    if (trace != nullptr)
      print_line(trace, format_key_line(key, state.last, state.session->snapshot()));
  };

  std::size_t pos = 0;
  // The bound includes text.size(), so a last line without a newline is still handled; after it,
  // pos moves to size + 1 and the loop ends. A final newline only adds one empty line, which is
  // skipped.
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Counted before blank and '#' lines are skipped, so reported numbers match the file.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    // Only the first space separates the verb, so "type a b" sends the space between the letters,
    // and trailing spaces are kept too.
    const std::string_view arg =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // Starts afresh: history, commits and the last result are gone, but the mode and preview set
    // earlier carry into the new session. Creating it at once reports an unknown engine on this
    // line, not at the next key.
    if (verb == "engine") {
      state.engine = std::string(arg);
      state.session.reset();
      state.committed.clear();
      state.last = {};
      if (auto made = ensure_session(); !made) return fail(made.error());
    } else if (verb == "mode") {
      const auto mode = input_mode_from_name(arg);
      if (!mode) return fail("unknown mode \"" + std::string(arg) + "\"");
      state.mode = *mode;
      // Changes the running session in place, keeping its input and history; the stored mode
      // serves any session made later.
      if (state.session) state.session->input_mode = *mode;
    } else if (verb == "preview") {
      const auto preview = preview_mode_from_name(arg);
      if (!preview) return fail("unknown preview mode \"" + std::string(arg) + "\"");
      state.preview = *preview;
      if (state.session) state.session->preview_mode = *preview;
    } else if (verb == "type" || verb == "key") {
      std::expected<std::vector<KeyStroke>, std::string> keys;
      // "type" reads a whole script, while "key" takes one name without angle brackets, such as
      // "key C-a". Either way all keys are parsed before the first is pressed.
      if (verb == "type") {
        keys = parse_key_script(arg);
      } else if (auto key = parse_named_key(arg)) {
        keys = std::vector<KeyStroke>{std::move(*key)};
      } else {
        keys = std::unexpected(key.error());
      }
      if (!keys) return fail(keys.error());
      if (auto made = ensure_session(); !made) return fail(made.error());
      for (const auto& key : *keys) press(key);
    } else if (verb == "expect") {
      if (auto made = ensure_session(); !made) return fail(made.error());
      const std::size_t field_end = arg.find(' ');
      const std::string_view field = arg.substr(0, field_end);
      // Without a value the expectation is for empty text, so "expect preedit" checks that the
      // preedit is empty.
      const std::string_view value =
          field_end == std::string_view::npos ? std::string_view() : arg.substr(field_end + 1);
      const auto checked = check_expectation(state, field, value);
      if (!checked) return fail(checked.error());
      if (!checked->empty()) return fail(*checked);
      ++outcome.checks;
    } else {
      return fail("unknown step \"" + std::string(verb) + "\"");
    }
  }
  // Reached only when no step failed. A scenario with no expectations passes as well, with zero
  // checks.
  outcome.passed = true;
  return outcome;
}

// Returns 2 for bad usage or a malformed script, 1 when a file, session or scenario fails, and 0
// otherwise.
int keys_command(const std::vector<std::string>& args) {
  std::string engine = "phase-a";
  InputMode mode = InputMode::Roman;
  std::optional<PreviewMode> preview;
  std::optional<std::string> scenario;
  std::optional<std::string> script;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--engine" && has_value) {
      engine = args[++i];
    } else if (arg == "--mode" && has_value) {
      const auto parsed = input_mode_from_name(args[++i]);
      if (!parsed) {
        print_line(stderr, kKeysUsage);
        return 2;
      }
      mode = *parsed;
    } else if (arg == "--preview" && has_value) {
      preview = preview_mode_from_name(args[++i]);
      if (!preview) {
        print_line(stderr, kKeysUsage);
        return 2;
      }
    } else if (arg == "--scenario" && has_value) {
      scenario = args[++i];
    } else if (!script && !arg.starts_with("--")) {
      script = arg;
    } else {
      print_line(stderr, kKeysUsage);
      return 2;
    }
  }
  // Equal means both or neither were given; exactly one is required.
  if (scenario.has_value() == script.has_value()) {
    print_line(stderr, kKeysUsage);
    return 2;
  }

  // A scenario picks its engine, mode and preview through its own steps, starting from the
  // ScenarioState defaults.
  if (scenario) {
    auto text = read_whole_file(*scenario);
    if (!text) {
      print_line(stderr, text.error());
      return 1;
    }
    const ScenarioOutcome outcome = run_scenario(*text, *scenario, stdout);
    if (!outcome.passed) {
      print_line(stderr, outcome.failure);
      return 1;
    }
    print_line(stdout, "ok: " + std::to_string(outcome.checks) + " expectations met");
    return 0;
  }

  auto keys = parse_key_script(*script);
  if (!keys) {
    print_line(stderr, keys.error());
    return 2;
  }
  auto session = make_keys_session(engine, mode, preview);
  if (!session) {
    print_line(stderr, session.error());
    return 1;
  }
  for (const auto& key : *keys) {
    const KeyEventResult result = send_key(*session, key);
    print_line(stdout, format_key_line(key, result, session->snapshot()));
  }
  return 0;
}

}  // namespace lotrevan
