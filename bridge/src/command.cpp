/*
 * Decodes one line of JSON into a BridgeCommand in two passes. The first walks the text once and
 * keeps the command's tag plus the raw text of values that could be fields, because the tag may
 * come after them. The second matches those kept slices against the fields of the tagged command
 * and reads each with a fresh JsonReader. The slices are views into the caller's text, which must
 * stay alive until decoding ends; the finished command owns its strings. What follows the command
 * in the text is checked last.
 */
#include "bridge/src/command.h"

#include <array>
#include <limits>
#include <utility>

#include "common/src/json_reader.h"

namespace lotrevan {
namespace {

// A name's index is its tag: read_tag returns it and build_command switches on it, so a new
// command needs the same place here, in that switch and in the variant.
constexpr std::array<std::string_view, 14> kCommandNames = {
    "process_key_event",
    "refine_composition",
    "refresh_segmented_preview",
    "set_input_mode",
    "toggle_input_mode",
    "focus_in",
    "focus_out",
    "reset",
    "enable",
    "disable",
    "set_cursor_location",
    "select_phrase",
    "snapshot",
    "shutdown",
};
// Compares the counts only; the order of names and variant alternatives has to be kept by hand.
static_assert(kCommandNames.size() == std::variant_size_v<BridgeCommand::Variant>);

// Written out by hand, so it has to change together with kCommandNames.
constexpr std::string_view kExpectedCommand =
    "one of `process_key_event`, `refine_composition`, `refresh_segmented_preview`, "
    "`set_input_mode`, `toggle_input_mode`, `focus_in`, `focus_out`, `reset`, `enable`, "
    "`disable`, `set_cursor_location`, `select_phrase`, `snapshot`, `shutdown`";

// The order has to follow the values of InputMode, because input_mode_named casts the index found
// here straight to the enum.
constexpr std::array<std::string_view, 3> kInputModeNames = {"roman", "nida", "char_pick"};
constexpr std::string_view kExpectedInputMode = "one of `roman`, `nida`, `char_pick`";

// The returned std::unexpected converts to a JsonResult of whatever value type the caller returns,
// so one fault can pass up through functions with different results.
std::unexpected<JsonError> fail(JsonError error) { return std::unexpected(std::move(error)); }

// A fault of the command's content; the outer reader adds a position to those
// found while the text is still being read.
std::unexpected<JsonError> fail(std::string message) {
  return std::unexpected(JsonError{std::move(message)});
}

std::string cat(std::string_view a, std::string_view b, std::string_view c = {},
                std::string_view d = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + d.size());
  s.append(a).append(b).append(c).append(d);
  return s;
}

std::string invalid_type(const JsonToken& token, std::string_view expected) {
  return cat("invalid type: ", describe_json_token(token), ", expected ", expected);
}

// For a number of the right kind that does not fit the target type, such as 4294967296 for a u32;
// a wrong kind of token goes to invalid_type instead.
std::string invalid_integer(const JsonNumber& number, std::string_view expected) {
  return cat("invalid value: ", describe_json_number(number), ", expected ", expected);
}

// Every field name of every command. Only entries with these keys can matter
// once the command is known, and of each name only the first two: a variant
// stops at its field's second entry (a repeat), so later ones are never looked at.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "keyval", "keycode", "state", "raw_preedit", "input_mode", "x", "y", "width", "height", "index",
};
// set_cursor_location needs the most fields, four; match_fields refuses at compile time a command
// that needs more.
constexpr std::size_t kMostFields = 4;

// What is kept of the entries beside "cmd" (object form) or of the elements
// after the name (array form), each value as its text, already checked. This
// stays small however long the line is.
struct Buffered {
  struct Entry {
    std::string_view key;  // one of kFieldNames
    std::string_view value;
  };
  std::size_t tag = 0;
  bool positional = false;
  // Two slots for each of the ten names make 20, which the limit of two kept entries per name in
  // read_object_body cannot overrun.
  std::array<Entry, 2 * kFieldNames.size()> entries{};  // text order
  std::size_t entry_count = 0;
  std::array<std::string_view, kMostFields> elements{};
  // Counts every element given, also those that were not stored, so the length message can name
  // the true number.
  std::size_t element_count = 0;
};

// Both refusals made here already carry a position, so read_command_text passes them on unchanged.
JsonResult<std::size_t> read_tag(JsonReader& reader) {
  auto token = reader.read_token();
  if (!token) return fail(std::move(token.error()));
  if (token->kind != JsonToken::Kind::String) {
    return fail(reader.error_here(invalid_type(*token, "variant identifier")));
  }
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (token->string == kCommandNames[i]) return i;
  }
  return fail(
      reader.error_here(cat("unknown variant `", token->string, "`, expected ", kExpectedCommand)));
}

// Reads one value and returns its text.
JsonResult<std::string_view> read_kept_value(JsonReader& reader) {
  // The value is stepped over and not decoded, since the type it should have is unknown until the
  // tag is.
  const std::size_t start = reader.offset();
  if (auto r = reader.skip_value(); !r) return fail(std::move(r.error()));
  return reader.text().substr(start, reader.offset() - start);
}

// Keeps the entries in text order. For {"x":1,"cmd":"reset","x":2,"x":3} the tag is 7, the first
// two x entries are kept and the third is dropped; reset has no fields, so none of them matters
// later.
JsonResult<void> read_object_body(JsonReader& reader, Buffered& out) {
  std::array<int, kFieldNames.size()> seen{};
  bool first = true;
  bool have_tag = false;
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, &key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    if (key == "cmd") {
      // Refused before the second value is read. The message has no position yet;
      // read_command_text adds one after looking for the closing brace.
      if (have_tag) return fail("duplicate field `cmd`");
      if (auto r = reader.read_colon(); !r) return r;
      auto tag = read_tag(reader);
      if (!tag) return fail(std::move(tag.error()));
      out.tag = *tag;
      have_tag = true;
      continue;
    }
    if (auto r = reader.read_colon(); !r) return r;
    auto value = read_kept_value(reader);
    if (!value) return fail(std::move(value.error()));
    // A key that is no field name of any command is dropped without a fault, though its value had
    // to pass the reader first.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (key != kFieldNames[i]) continue;
      if (seen[i] < 2) {
        ++seen[i];
        out.entries[out.entry_count++] = {kFieldNames[i], *value};
      }
      break;
    }
  }
  // Can be judged only here, after the last entry, because "cmd" may stand anywhere in the object.
  if (!have_tag) return fail("missing field `cmd`");
  return {};
}

// Here the name must be the first element. For ["set_cursor_location",1,2,3,4,5] four values are
// stored and five are counted, and match_fields later reports the length 5.
JsonResult<void> read_array_body(JsonReader& reader, Buffered& out) {
  bool first = true;
  auto more = reader.next_element(first);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return fail("missing field `cmd`");
  auto tag = read_tag(reader);
  if (!tag) return fail(std::move(tag.error()));
  out.tag = *tag;
  for (;;) {
    more = reader.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto value = read_kept_value(reader);
    if (!value) return fail(std::move(value.error()));
    // The test keeps the write inside the array; surplus elements still go through the reader and
    // are counted below.
    if (out.element_count < kMostFields) out.elements[out.element_count] = *value;
    ++out.element_count;
  }
  return {};
}

// Steps over the text: the outer value, the tag, and every other value kept
// unread beside it. Faults found here all carry a position.
JsonResult<Buffered> read_command_text(JsonReader& reader) {
  const auto c = reader.skip_space();
  if (!c) return fail(reader.error_at_next("EOF while parsing a value"));
  Buffered out;
  if (*c == '{' || *c == '[') {
    const bool object = *c == '{';
    out.positional = !object;
    if (auto r = reader.enter(); !r) return fail(std::move(r.error()));
    auto body = object ? read_object_body(reader, out) : read_array_body(reader, out);
    // The closing bracket is looked for even after a fault: a refusal that has
    // no position yet is placed after it (and after white space before it).
    auto end = object ? reader.end_object() : reader.end_array();
    // The body's fault came first in the text, so it wins over any fault met while looking for the
    // closing bracket.
    if (!body) {
      if (body.error().has_position()) return fail(std::move(body.error()));
      return fail(reader.error_here(std::move(body.error().message)));
    }
    if (!end) return fail(std::move(end.error()));
    // Reached on success only; after a fault the reader is not used again.
    reader.leave();
    return out;
  }
  // Neither object nor array: a broken token keeps the reader's own error, a sound one is reported
  // as the wrong type.
  auto token = reader.read_token();
  if (!token) return fail(std::move(token.error()));
  return fail(reader.error_here(invalid_type(*token, "internally tagged enum BridgeCommand")));
}

// Field values, read from the kept text of each (checked already).

JsonResult<JsonToken> token_of(std::string_view value) {
  // Reads the first token only. For a number or string that is the entire value; for an array or
  // object it is enough to name the wrong type.
  JsonReader reader(value);
  return reader.read_token();
}

// Shared by the u32, i32 and usize fields; `type_name` serves only the messages, and `out` is left
// alone on a fault. For i32, 2147483648 fails the upper check and -2147483648 just passes the
// lower one.
template <typename Int>
JsonResult<void> read_integer(std::string_view value, std::string_view type_name, Int& out) {
  auto token = token_of(value);
  if (!token) return fail(std::move(token.error()));
  // A number the reader classes as Float is a wrong type whatever its value, not a number out of
  // range.
  if (token->kind != JsonToken::Kind::Number || token->number.kind == JsonNumber::Kind::Float) {
    return fail(invalid_type(*token, type_name));
  }
  const JsonNumber& n = token->number;
  if (n.kind == JsonNumber::Kind::Unsigned) {
    // The comparison is made in 64 bits before narrowing; without it 4294967296 would turn into 0
    // in a u32.
    if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return fail(invalid_integer(n, type_name));
    }
    out = static_cast<Int>(n.unsigned_value);
    return {};
  }
  // Compiled for signed targets only, so a negative number for an unsigned field falls through to
  // the refusal below. Only the lower bound is tested, which relies on this kind being used for
  // negative numbers.
  if constexpr (std::numeric_limits<Int>::is_signed) {
    if (n.signed_value >= std::numeric_limits<Int>::min()) {
      out = static_cast<Int>(n.signed_value);
      return {};
    }
  }
  return fail(invalid_integer(n, type_name));
}

JsonResult<void> read_text(std::string_view value, std::string& out) {
  auto token = token_of(value);
  if (!token) return fail(std::move(token.error()));
  if (token->kind != JsonToken::Kind::String) return fail(invalid_type(*token, "a string"));
  out = std::move(token->string);
  return {};
}

// For "nida" the index is 1, and that number is cast to the enum. An unknown name leaves `out`
// unchanged.
JsonResult<void> input_mode_named(std::string_view name, InputMode& out) {
  for (std::size_t i = 0; i < kInputModeNames.size(); ++i) {
    if (name == kInputModeNames[i]) {
      out = static_cast<InputMode>(i);
      return {};
    }
  }
  return fail(cat("unknown variant `", name, "`, expected ", kExpectedInputMode));
}

// A mode is a name, or an object of one entry: the name over null or {}.
JsonResult<void> read_input_mode(std::string_view value, InputMode& out) {
  JsonReader reader(value);
  auto token = reader.read_token();
  if (!token) return fail(std::move(token.error()));
  if (token->kind == JsonToken::Kind::String) return input_mode_named(token->string, out);
  if (token->kind != JsonToken::Kind::ObjectStart) {
    return fail(invalid_type(*token, "string or map"));
  }
  // Serves both an empty object and one with a second key.
  constexpr std::string_view kNotSingle = "invalid value: map, expected map with a single key";
  if (auto r = reader.enter(); !r) return r;
  bool first = true;
  std::string name;
  auto more = reader.next_key(first, &name);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return fail(std::string(kNotSingle));
  if (auto r = reader.read_colon(); !r) return r;
  // Kept unread until the key count and the name have been judged, which fixes which fault is
  // reported: {"a":5,"b":1} gets the single-key message, {"a":5} the unknown variant, and
  // {"nida":5} the invalid type.
  auto inner = read_kept_value(reader);
  if (!inner) return fail(std::move(inner.error()));
  // Only whether a second entry exists matters, so its key is not asked for.
  more = reader.next_key(first, nullptr);
  if (!more) return fail(std::move(more.error()));
  if (*more) return fail(std::string(kNotSingle));

  // `out` is set before the payload is checked, so a bad payload leaves it changed; build_command
  // then discards the half-built command.
  if (auto r = input_mode_named(name, out); !r) return r;
  JsonReader unit(*inner);
  auto payload = unit.read_token();
  if (!payload) return fail(std::move(payload.error()));
  if (payload->kind == JsonToken::Kind::Null) return {};
  // An empty object counts as no payload; one with an entry falls through to the invalid type
  // below.
  if (payload->kind == JsonToken::Kind::ObjectStart) {
    if (auto r = unit.enter(); !r) return r;
    bool inner_first = true;
    auto has_entry = unit.next_key(inner_first, nullptr);
    if (!has_entry) return fail(std::move(has_entry.error()));
    if (!*has_entry) return {};
  }
  return fail(invalid_type(*payload, "unit"));
}

// Used when too many elements are given: ["reset",5] yields "invalid length 1, expected 0 elements
// in sequence".
std::string element_count_text(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

// Matches the kept values against the variant's fields: by name in text order
// (object form) or by position (array form). `set(i, value)` reads field i.
template <std::size_t N, typename Set>
JsonResult<void> match_fields(const Buffered& kept, const std::array<std::string_view, N>& names,
                              std::string_view too_few, Set&& set) {
  // The values present are read before the length is judged, so ["process_key_event","a"] reports
  // the string as an invalid type and not the length of 1.
  if (kept.positional) {
    static_assert(N <= kMostFields);
    const std::size_t given = kept.element_count;
    for (std::size_t i = 0; i < N && i < given; ++i) {
      if (auto r = set(i, kept.elements[i]); !r) return r;
    }
    if (given < N)
      return fail(cat("invalid length ", std::to_string(given), ", expected ", too_few));
    if (given > N) {
      return fail(
          cat("invalid length ", std::to_string(given), ", expected ", element_count_text(N)));
    }
    return {};
  }
  std::array<bool, N> seen{};
  for (std::size_t e = 0; e < kept.entry_count; ++e) {
    const auto& entry = kept.entries[e];
    for (std::size_t i = 0; i < N; ++i) {
      // Entries that belong to other commands match no name here and are passed over without a
      // fault.
      if (entry.key != names[i]) continue;
      // A repeat is refused before its value is read, so the second value's type plays no part.
      if (seen[i]) return fail(cat("duplicate field `", names[i], "`"));
      seen[i] = true;
      if (auto r = set(i, entry.value); !r) return r;
      break;
    }
  }
  // Missing fields are looked for in declared order and the first one is reported: with only
  // "state" given, the message names `keyval`.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(cat("missing field `", names[i], "`"));
  }
  return {};
}

// With no fields, the object form ignores its kept entries while the array form refuses any
// element after the name. `too_few` can stay empty, because a count cannot be below zero.
template <typename Command>
JsonResult<BridgeCommand> unit_command(const Buffered& kept) {
  if (auto r = match_fields(kept, std::array<std::string_view, 0>{}, "",
                            [](std::size_t, std::string_view) { return JsonResult<void>{}; });
      !r) {
    return fail(std::move(r.error()));
  }
  return BridgeCommand{Command{}};
}

// For commands whose only field is raw_preedit; Command must have a string member of that name.
template <typename Command>
JsonResult<BridgeCommand> text_command(const Buffered& kept, std::string_view too_few) {
  Command command;
  auto r = match_fields(
      kept, std::array<std::string_view, 1>{"raw_preedit"}, too_few,
      [&](std::size_t, std::string_view value) { return read_text(value, command.raw_preedit); });
  if (!r) return fail(std::move(r.error()));
  return BridgeCommand{std::move(command)};
}

// The case numbers are positions in kCommandNames. Each case passes its field names in the order
// the array form expects them.
JsonResult<BridgeCommand> build_command(const Buffered& kept) {
  using C = BridgeCommand;
  switch (kept.tag) {
    case 0: {
      C::ProcessKeyEvent c;
      auto r = match_fields(kept, std::array<std::string_view, 3>{"keyval", "keycode", "state"},
                            "struct variant BridgeCommand::ProcessKeyEvent with 3 elements",
                            [&](std::size_t i, std::string_view value) {
                              // The pointers stand in the order of the names above, since `i`
                              // indexes both.
                              std::uint32_t* fields[] = {&c.keyval, &c.keycode, &c.state};
                              return read_integer(value, "u32", *fields[i]);
                            });
      if (!r) return fail(std::move(r.error()));
      return C{c};
    }
    case 1:
      return text_command<C::RefineComposition>(
          kept, "struct variant BridgeCommand::RefineComposition with 1 element");
    case 2:
      return text_command<C::RefreshSegmentedPreview>(
          kept, "struct variant BridgeCommand::RefreshSegmentedPreview with 1 element");
    case 3: {
      C::SetInputMode c;
      auto r = match_fields(kept, std::array<std::string_view, 1>{"input_mode"},
                            "struct variant BridgeCommand::SetInputMode with 1 element",
                            [&](std::size_t, std::string_view value) {
                              return read_input_mode(value, c.input_mode);
                            });
      if (!r) return fail(std::move(r.error()));
      return C{c};
    }
    case 4:
      return unit_command<C::ToggleInputMode>(kept);
    case 5:
      return unit_command<C::FocusIn>(kept);
    case 6:
      return unit_command<C::FocusOut>(kept);
    case 7:
      return unit_command<C::Reset>(kept);
    case 8:
      return unit_command<C::Enable>(kept);
    case 9:
      return unit_command<C::Disable>(kept);
    case 10: {
      C::SetCursorLocation c;
      auto r = match_fields(kept, std::array<std::string_view, 4>{"x", "y", "width", "height"},
                            "struct variant BridgeCommand::SetCursorLocation with 4 elements",
                            [&](std::size_t i, std::string_view value) {
                              // Same order as the names, so i = 2 reads into width.
                              std::int32_t* fields[] = {&c.x, &c.y, &c.width, &c.height};
                              return read_integer(value, "i32", *fields[i]);
                            });
      if (!r) return fail(std::move(r.error()));
      return C{c};
    }
    case 11: {
      C::SelectPhrase c;
      auto r = match_fields(kept, std::array<std::string_view, 1>{"index"},
                            "struct variant BridgeCommand::SelectPhrase with 1 element",
                            [&](std::size_t, std::string_view value) {
                              // Only the number's range is checked here; whether such a phrase
                              // exists is decided when the command runs.
                              return read_integer(value, "usize", c.index);
                            });
      if (!r) return fail(std::move(r.error()));
      return C{c};
    }
    case 12:
      return unit_command<C::Snapshot>(kept);
    // Takes tag 13, the last one; read_tag returns no larger tag.
    default:
      return unit_command<C::Shutdown>(kept);
  }
}

}  // namespace

// A tag past the last name gives an empty view and no out-of-range read.
std::string_view bridge_command_name(std::size_t tag) {
  return tag < kCommandNames.size() ? kCommandNames[tag] : std::string_view{};
}

std::string CommandDecodeError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<BridgeCommand, CommandDecodeError> decode_bridge_command(std::string_view text) {
  auto to_error = [](JsonError e) {
    return std::unexpected(CommandDecodeError{std::move(e.message), e.line, e.column});
  };
  JsonReader reader(text);
  // Holds views into `text`, so it is used up before this function returns.
  auto kept = read_command_text(reader);
  if (!kept) return to_error(std::move(kept.error()));
  auto command = build_command(*kept);
  if (!command) return to_error(std::move(command.error()));
  // The rest of the text is looked at only once the command is whole.
  if (auto r = reader.end_document(); !r) return to_error(std::move(r.error()));
  return std::move(*command);
}

}  // namespace lotrevan
