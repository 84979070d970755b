/*
 * Pins what decode_bridge_command accepts and the exact text of the errors it gives. Tables of
 * Case rows go through check, which compares either the decoded command or the whole error text.
 * The faults come in two kinds: those met while reading the JSON text or its cmd tag, which carry
 * a line and column, and those met while fitting the fields to the command, which carry none. The
 * remaining tests cover the tag order, the nesting limit and very long lines.
 */
#include "bridge/src/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/src/debug_form.h"

namespace lotrevan {
namespace {

using C = BridgeCommand;

// Drops the decoded command, so "ok" says only that decoding succeeded, not what came out.
std::string outcome(std::string_view line) {
  const auto result = decode_bridge_command(line);
  if (!result) return "error: " + result.error().display();
  return "ok";
}

// A row that should succeed stops after the command and leaves error at its default; a failing row
// writes {} in the command's place.
struct Case {
  std::string line;
  std::optional<BridgeCommand> command;  // empty: `error` is the whole error text
  std::string error = {};
};

// The list is part of the message, so adding, renaming or reordering a command has to change this
// text as well.
constexpr const char* kUnknownCommand =
    "expected one of `process_key_event`, `refine_composition`, `refresh_segmented_preview`, "
    "`set_input_mode`, `toggle_input_mode`, `focus_in`, `focus_out`, `reset`, `enable`, "
    "`disable`, `set_cursor_location`, `select_phrase`, `snapshot`, `shutdown`";

// The column is that of the tag's closing quote. In {"cmd":"bogus"} the tag covers columns 8 to
// 14, giving 14; in ["bogus"] the quote closes at column 8.
std::string unknown_command(std::string_view name, int column) {
  return "unknown variant `" + std::string(name) + "`, " + kUnknownCommand + " at line 1 column " +
         std::to_string(column);
}

// The value is spliced in raw, so it can be any JSON value, and a string must bring its own
// quotes. The other two fields are valid, which leaves keyval as the one that can fail.
std::string key_event_with(std::string_view keyval) {
  return R"({"cmd":"process_key_event","keyval":)" + std::string(keyval) +
         R"(,"keycode":0,"state":0})";
}

// Spliced in raw as well: a mode name comes with its quotes, a map with its braces.
std::string mode_with(std::string_view value) {
  return R"({"cmd":"set_input_mode","input_mode":)" + std::string(value) + "}";
}

void check(const Case& c) {
  const auto result = decode_bridge_command(c.line);
  if (c.command) {
    // A failed ASSERT leaves only this helper, so the calling loop goes on with its remaining
    // rows.
    ASSERT_TRUE(result) << debug_text(c.line) << " -> " << result.error().display();
    // A wrong kind of command shows here as two differing index numbers; the full comparison below
    // can only say true or false.
    EXPECT_EQ(result->command.index(), c.command->command.index()) << debug_text(c.line);
    EXPECT_TRUE(*result == *c.command) << debug_text(c.line);
  } else {
    ASSERT_FALSE(result) << debug_text(c.line);
    EXPECT_EQ(result.error().display(), c.error) << debug_text(c.line);
    // Field faults have no position; the text is then the message alone.
    EXPECT_EQ(result.error().line == 0, result.error().column == 0) << debug_text(c.line);
  }
}

// In object form the fields may come in any order, with cmd last too; in array form they follow
// the name by position. Fields that the command does not use are ignored even when repeated or of
// the wrong type, as with the text given as keyval to disable. A mode can be a plain string or a
// map with one key whose value is null or {}.
TEST(CommandDecode, BothFormsAndEveryVariant) {
  const Case cases[] = {
      {R"({"keyval":65,"cmd":"process_key_event","state":0,"keycode":30})",
       C{C::ProcessKeyEvent{65, 30, 0}}},
      {R"(["process_key_event",65,30,0])", C{C::ProcessKeyEvent{65, 30, 0}}},
      {R"(["process_key_event",4294967295,0,4294967295])",
       C{C::ProcessKeyEvent{4294967295u, 0, 4294967295u}}},
      {R"({"cmd":"refine_composition","raw_preedit":""})", C{C::RefineComposition{""}}},
      {R"({"raw_preedit":"a\u17a2\"b\\","cmd":"refresh_segmented_preview"})",
       C{C::RefreshSegmentedPreview{"a\xE1\x9E\xA2\"b\\"}}},
      {R"(["refine_composition","\u1780\u17d2 x"])",
       C{C::RefineComposition{"\xE1\x9E\x80\xE1\x9F\x92 x"}}},
      {R"({"cmd":"set_input_mode","input_mode":"char_pick"})",
       C{C::SetInputMode{InputMode::CharPick}}},
      {mode_with(R"({"char_pick":null})"), C{C::SetInputMode{InputMode::CharPick}}},
      {mode_with(R"({"nida":{}})"), C{C::SetInputMode{InputMode::Nida}}},
      {mode_with(R"( { "roman" : { } } )"), C{C::SetInputMode{InputMode::Roman}}},
      {R"(["set_input_mode","nida"])", C{C::SetInputMode{InputMode::Nida}}},
      {R"({"cmd":"toggle_input_mode"})", C{C::ToggleInputMode{}}},
      {R"({"cmd":"focus_in","x":1,"x":2})", C{C::FocusIn{}}},
      {R"({"cmd":"focus_out"})", C{C::FocusOut{}}},
      {R"(["reset"])", C{C::Reset{}}},
      {R"({"cmd":"reset","anything":[1,{"a":null}]})", C{C::Reset{}}},
      {R"({"cmd":"enable"})", C{C::Enable{}}},
      {R"({"cmd":"disable","keyval":"not a number"})", C{C::Disable{}}},
      {R"({"cmd":"set_cursor_location","x":-5,"y":2147483647,"width":0,"height":0})",
       C{C::SetCursorLocation{-5, 2147483647, 0, 0}}},
      {R"(["set_cursor_location",10,20,1,16])", C{C::SetCursorLocation{10, 20, 1, 16}}},
      {R"(["set_cursor_location",-2147483648,0,0,0])", C{C::SetCursorLocation{INT32_MIN, 0, 0, 0}}},
      {R"({"cmd":"select_phrase","index":2,"raw_preedit":5})", C{C::SelectPhrase{2}}},
      {R"({"cmd":"select_phrase","index":18446744073709551615})", C{C::SelectPhrase{UINT64_MAX}}},
      {R"({"cmd":"snapshot"})", C{C::Snapshot{}}},
      {R"({"\u0063md":"shutdown"})", C{C::Shutdown{}}},
      // JSON white space around the value, and CR/LF inside it.
      {" \t{\"cmd\" :\r\n\"snapshot\" }\t ", C{C::Snapshot{}}},
  };
  for (const auto& c : cases) check(c);
}

// Reading stops at the first fault in text order, so a bad value before the tag wins over an
// unknown tag after it: {"x":,"cmd":"bogus"} fails at the comma in column 6. Values that the
// command ignores must still be well-formed JSON, which is why a bad number or escape in an unused
// field refuses a reset. Text after the outer value is looked at only once the command's own
// fields have passed, as the last row shows.
TEST(CommandDecode, FaultsOfTheTextCarryTheirPosition) {
  // Columns count from 1. A scalar of the wrong type is placed at its last character, so null in
  // {"cmd":null} gives 11. An array or map is placed just before its opening bracket: in
  // {"cmd":[1]} the bracket stands at column 8 and the error says 7. Text that ends too early
  // gives the column of its last character, so the 7 characters of {"cmd": give 7. A repeated tag
  // is found at the second key, before its value is read.
  const Case cases[] = {
      {R"({"cmd":"bogus"})", {}, unknown_command("bogus", 14)},
      {R"({"cmd":"Reset"})", {}, unknown_command("Reset", 14)},
      {R"({"cmd":" reset"})", {}, unknown_command(" reset", 15)},
      {R"(["bogus"])", {}, unknown_command("bogus", 8)},
      // The tag is checked as soon as it is read.
      {R"({"cmd":"bogus","x":})", {}, unknown_command("bogus", 14)},
      {R"({"x":,"cmd":"bogus"})", {}, "expected value at line 1 column 6"},
      {R"({"cmd":5})",
       {},
       "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"({"cmd":[1]})",
       {},
       "invalid type: sequence, expected variant identifier at line 1 column 7"},
      {R"({"cmd": {}})", {}, "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"cmd":null})",
       {},
       "invalid type: null, expected variant identifier at line 1 column 11"},
      {R"([5])", {}, "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"cmd":"re\qset"})", {}, "invalid escape at line 1 column 12"},
      {R"({"cmd":)", {}, "EOF while parsing a value at line 1 column 7"},
      {R"({"cmd")", {}, "EOF while parsing an object at line 1 column 6"},
      {R"({"cmd":"reset")", {}, "EOF while parsing an object at line 1 column 14"},
      {R"(["reset")", {}, "EOF while parsing a list at line 1 column 8"},
      // The outer value must be an object or an array.
      {R"("reset")",
       {},
       R"(invalid type: string "reset", expected internally tagged enum BridgeCommand at line 1 column 7)"},
      {"5",
       {},
       "invalid type: integer `5`, expected internally tagged enum BridgeCommand at line 1 column "
       "1"},
      {"-1.5 ",
       {},
       "invalid type: floating point `-1.5`, expected internally tagged enum BridgeCommand at line "
       "1 column 4"},
      {"null",
       {},
       "invalid type: null, expected internally tagged enum BridgeCommand at line 1 column 4"},
      {"true",
       {},
       "invalid type: boolean `true`, expected internally tagged enum BridgeCommand at line 1 "
       "column 4"},
      {"nul", {}, "EOF while parsing a value at line 1 column 3"},
      {"nix", {}, "expected ident at line 1 column 2"},
      {"x", {}, "expected value at line 1 column 1"},
      {"\xC2\xA0{\"cmd\":\"reset\"}", {}, "expected value at line 1 column 1"},
      // A missing or repeated "cmd" is placed after what was read, white space included.
      {R"({"keyval":1})", {}, "missing field `cmd` at line 1 column 12"},
      {R"({"keyval":1  })", {}, "missing field `cmd` at line 1 column 14"},
      {"{}", {}, "missing field `cmd` at line 1 column 2"},
      {"[]", {}, "missing field `cmd` at line 1 column 2"},
      {"[ ]", {}, "missing field `cmd` at line 1 column 3"},
      {R"({"cmd":"reset","cmd":"reset"})", {}, "duplicate field `cmd` at line 1 column 20"},
      {R"({"cmd":"reset","cmd"  :"reset"})", {}, "duplicate field `cmd` at line 1 column 22"},
      {R"({"cmd":"reset","cmd"})", {}, "duplicate field `cmd` at line 1 column 21"},
      {R"({"cmd":"bogus","cmd":"reset"})", {}, unknown_command("bogus", 14)},
      // Syntax inside kept and ignored values.
      {R"({"cmd":"snapshot",})", {}, "trailing comma at line 1 column 19"},
      {R"(["reset",1,])", {}, "trailing comma at line 1 column 12"},
      {R"({"cmd":"reset","x":"\uDC00"})",
       {},
       "lone leading surrogate in hex escape at line 1 column 26"},
      {R"({"cmd":"focus_in","a":01})", {}, "invalid number at line 1 column 24"},
      {R"({"cmd":"reset","a":1e999})", {}, "number out of range at line 1 column 24"},
      {R"({"cmd":"reset","a":[1 2]})", {}, "expected `,` or `]` at line 1 column 23"},
      {R"({"cmd":"reset" "a":1})", {}, "expected `,` or `}` at line 1 column 16"},
      {R"({"cmd":"reset",3:1})", {}, "key must be a string at line 1 column 16"},
      {"{\"cmd\":\"reset\",\"a\":\"\x01\"}",
       {},
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
      // The rest of the text, looked at last.
      {R"({"cmd":"reset"} x)", {}, "trailing characters at line 1 column 17"},
      {R"({"cmd":"reset"}{"cmd":"reset"})", {}, "trailing characters at line 1 column 16"},
      {"{\"cmd\":\"snapshot\"}\xC2\xA0", {}, "trailing characters at line 1 column 19"},
      {R"({"cmd":"process_key_event","keyval":1} x)", {}, "missing field `keycode`"},
  };
  for (const auto& c : cases) check(c);
}

// The number rows separate kind from range. An integer outside the type is an invalid value, as
// with -1 or 4294967296 for u32. A number with a fraction or exponent is a floating point and so
// an invalid type, even when it is whole, as with 65.0 or 1e2. The literal -0 counts as floating
// point too, and so does 18446744073709551616, which is one more than 64 unsigned bits can hold.
TEST(CommandDecode, FaultsOfTheFieldsHaveNoPosition) {
  // Missing fields are named only after the entries present have been checked: with y at 1 and
  // height at true, the boolean is reported although x and width are absent. A mode map must have
  // exactly one key before that key is looked at, so bogus next to roman gives the single-key
  // message and not an unknown variant. In array form, too few elements name the variant and its
  // size, while too many give only the expected count; a row with 7 elements for select_phrase
  // reports length 7, so the surplus is counted to the end.
  const Case cases[] = {
      {R"({"cmd":"process_key_event"})", {}, "missing field `keyval`"},
      {R"({"cmd":"process_key_event","keyval":65,"keycode":30})", {}, "missing field `state`"},
      {R"({"cmd":"select_phrase","index":null})", {}, "invalid type: null, expected usize"},
      {key_event_with("-1"), {}, "invalid value: integer `-1`, expected u32"},
      {key_event_with("4294967296"), {}, "invalid value: integer `4294967296`, expected u32"},
      {key_event_with("65.0"), {}, "invalid type: floating point `65.0`, expected u32"},
      {key_event_with("1e2"), {}, "invalid type: floating point `100.0`, expected u32"},
      {key_event_with("-0"), {}, "invalid type: floating point `-0.0`, expected u32"},
      {key_event_with("18446744073709551616"),
       {},
       "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {key_event_with("1e-7"), {}, "invalid type: floating point `1e-7`, expected u32"},
      {key_event_with(R"("65")"), {}, R"(invalid type: string "65", expected u32)"},
      {key_event_with(R"("a\tb\"\u0001")"),
       {},
       R"(invalid type: string "a\tb\"\u{1}", expected u32)"},
      {key_event_with("null"), {}, "invalid type: null, expected u32"},
      {key_event_with("true"), {}, "invalid type: boolean `true`, expected u32"},
      {key_event_with("[65]"), {}, "invalid type: sequence, expected u32"},
      {key_event_with("{}"), {}, "invalid type: map, expected u32"},
      {R"({"cmd":"set_cursor_location","x":0,"y":2147483648,"width":0,"height":0})",
       {},
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"cmd":"set_cursor_location","x":-2147483649,"y":0,"width":0,"height":0})",
       {},
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"cmd":"select_phrase","index":-1})", {}, "invalid value: integer `-1`, expected usize"},
      {R"({"cmd":"select_phrase","index":1.5})",
       {},
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"cmd":"refine_composition","raw_preedit":5})",
       {},
       "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"refresh_segmented_preview","raw_preedit":["a"]})",
       {},
       "invalid type: sequence, expected a string"},
      {mode_with(R"("Roman")"),
       {},
       "unknown variant `Roman`, expected one of `roman`, `nida`, `char_pick`"},
      {mode_with(R"({"Nida":null})"),
       {},
       "unknown variant `Nida`, expected one of `roman`, `nida`, `char_pick`"},
      {mode_with("{}"), {}, "invalid value: map, expected map with a single key"},
      {mode_with(R"({"nida":null,"roman":null})"),
       {},
       "invalid value: map, expected map with a single key"},
      {mode_with(R"({"bogus":1,"roman":null})"),
       {},
       "invalid value: map, expected map with a single key"},
      {mode_with(R"({"nida":1})"), {}, "invalid type: integer `1`, expected unit"},
      {mode_with(R"({"nida":[]})"), {}, "invalid type: sequence, expected unit"},
      {mode_with(R"({"nida":{"a":null}})"), {}, "invalid type: map, expected unit"},
      {mode_with("1"), {}, "invalid type: integer `1`, expected string or map"},
      {mode_with("null"), {}, "invalid type: null, expected string or map"},
      // Repeats: the first faulty entry in text order decides; a repeat is found before its value.
      {R"({"cmd":"set_cursor_location","x":1,"x":2,"y":0,"width":0,"height":0})",
       {},
       "duplicate field `x`"},
      {R"({"cmd":"set_cursor_location","x":"a","x":2})",
       {},
       R"(invalid type: string "a", expected i32)"},
      {R"({"cmd":"set_cursor_location","x":1,"x":"a"})", {}, "duplicate field `x`"},
      {R"({"cmd":"set_cursor_location","y":1,"height":true})",
       {},
       "invalid type: boolean `true`, expected i32"},
      {R"({"cmd":"select_phrase","index":1,"index":2,"index":"x"})", {}, "duplicate field `index`"},
      {R"({"cmd":"set_cursor_location","x":1,"y":"b","x":2})",
       {},
       R"(invalid type: string "b", expected i32)"},
      {R"({"cmd":"select_phrase","x":1,"x":2,"x":3,"index":7,"y":[]})", C{C::SelectPhrase{7}}},
      // Array form: elements are checked before their count.
      {R"(["reset",1])", {}, "invalid length 1, expected 0 elements in sequence"},
      {R"(["snapshot",[],{}])", {}, "invalid length 2, expected 0 elements in sequence"},
      {R"(["select_phrase",1,2,3,4,5,6,7])",
       {},
       "invalid length 7, expected 1 element in sequence"},
      {R"(["select_phrase"])",
       {},
       "invalid length 0, expected struct variant BridgeCommand::SelectPhrase with 1 element"},
      {R"(["select_phrase",1,2])", {}, "invalid length 2, expected 1 element in sequence"},
      {R"(["process_key_event",1,2,3,4])", {}, "invalid length 4, expected 3 elements in sequence"},
      {R"(["process_key_event",1,2])",
       {},
       "invalid length 2, expected struct variant BridgeCommand::ProcessKeyEvent with 3 elements"},
      {R"(["process_key_event",1,"x"])", {}, R"(invalid type: string "x", expected u32)"},
      {R"(["refine_composition"])",
       {},
       "invalid length 0, expected struct variant BridgeCommand::RefineComposition with 1 element"},
      {R"(["refresh_segmented_preview"])",
       {},
       "invalid length 0, expected struct variant BridgeCommand::RefreshSegmentedPreview with 1 "
       "element"},
      {R"(["set_input_mode"])",
       {},
       "invalid length 0, expected struct variant BridgeCommand::SetInputMode with 1 element"},
      {R"(["set_cursor_location",1,2,3])",
       {},
       "invalid length 3, expected struct variant BridgeCommand::SetCursorLocation with 4 "
       "elements"},
      {R"(["set_cursor_location",1,2,3,4,5])",
       {},
       "invalid length 5, expected 4 elements in sequence"},
  };
  for (const auto& c : cases) check(c);
}

// Ties three orders together: the name for a tag must decode to the command alternative with that
// same index. A name moved in one place and not in the other fails here.
TEST(CommandDecode, EveryNameDecodesAndNamesFollowTheTagOrder) {
  // The bound matches the fourteen names in kUnknownCommand and has to grow with them; otherwise a
  // new command goes untested here.
  for (std::size_t tag = 0; tag < 14; ++tag) {
    const std::string name(bridge_command_name(tag));
    // One line carries the fields of all the commands at once. That works for each name because
    // unused fields are ignored.
    std::string line = R"({"cmd":")" + name + R"(","keyval":1,"keycode":2,"state":3,)" +
                       R"("raw_preedit":"p","input_mode":"nida","x":1,"y":2,"width":3,)" +
                       R"("height":4,"index":5})";
    const auto result = decode_bridge_command(line);
    ASSERT_TRUE(result) << name << ": " << result.error().display();
    EXPECT_EQ(result->command.index(), tag) << name;
  }
  EXPECT_EQ(bridge_command_name(0), "process_key_event");
  EXPECT_EQ(bridge_command_name(13), "shutdown");
}

TEST(CommandDecode, NestingLimitHoldsInsideIgnoredValues) {
  // These 22 characters stand before the first inner bracket, which is what the column sums below
  // build on.
  const std::string head = R"({"cmd":"reset","deep":)";
  // The brackets are balanced, so depth is the only thing that can be wrong with these lines.
  auto line = [&](int inner) {
    return head + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  // The outer object is the first level.
  EXPECT_EQ(outcome(line(126)), "ok");
  // With the outer object, 126 inner arrays make 127 levels and pass, while 127 make 128 and fail.
  // The fault lies at the bracket that goes too deep, column 22 + 127 = 149.
  EXPECT_EQ(outcome(line(127)), "error: recursion limit exceeded at line 1 column " +
                                    std::to_string(head.size() + 127));
  // The first inner brace is at column 10 and the second, at 11, stands where a key must be, so
  // this fails long before depth matters.
  EXPECT_EQ(outcome("[\"reset\"," + std::string(126, '{') + "}"),
            "error: key must be a string at line 1 column 11");
  // The prefix takes 9 characters, so the 127th inner bracket is at column 136. Parsing ends there
  // and does not go on through the rest of the 200000.
  EXPECT_EQ(outcome("[\"reset\"," + std::string(200000, '[')),
            "error: recursion limit exceeded at line 1 column 136");
}

TEST(CommandDecode, HugeLinesDecode) {
  // A long text field, and a long ignored array, both in one line.
  const std::string text(8 << 20, 'a');
  // The text field comes to 8388608 characters, and the ignored array after it has to be read
  // through to reach the end of the object.
  std::string line = R"({"cmd":"refine_composition","raw_preedit":")" + text + R"(","pad":[)";
  // Each zero brings a comma; the object added after the loop is the last element, so no trailing
  // comma is left.
  for (int i = 0; i < 500000; ++i) line += "0,";
  line += "{\"k\":\"v\"}]}";
  const auto result = decode_bridge_command(line);
  ASSERT_TRUE(result) << result.error().display();
  // The long text has to come back whole, not merely decode without an error.
  EXPECT_EQ(std::get<C::RefineComposition>(result->command).raw_preedit, text);

  const std::string digits(1 << 20, '7');
  // The prefix is 19 characters and the number 1048576 digits, so the fault is placed at the last
  // digit, column 1048595. The value is too large for a double.
  EXPECT_EQ(outcome(R"({"cmd":"reset","n":)" + digits + "}"),
            "error: number out of range at line 1 column " + std::to_string(19 + digits.size()));
  // The same digits after "0." make a value of about 0.78, so the length of a number alone is no
  // fault.
  EXPECT_EQ(outcome(R"({"cmd":"reset","n":0.)" + digits + "}"), "ok");
}

}  // namespace
}  // namespace lotrevan
