/*
 * Exercises the JSON reader and writer, first apart and then against each other. The reader cases
 * pin the exact error text and position, the kind chosen for a number and the decoding of string
 * escapes; the writer cases pin compact output and escaping; the last case feeds written text back
 * to the reader. A reader works through its text from front to back, so a value is read or skipped
 * before end_document is asked whether anything follows it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "common/src/debug_form.h"

namespace lotrevan {
namespace {

using namespace std::string_literals;

// Reads one whole document: a value, then only white space.
JsonResult<void> read_document(std::string_view text) {
  JsonReader reader(text);
  // A fault inside the value is returned at once; end_document runs only after a whole value, so
  // "[1] 2" gets past this line and then fails at column 5.
  if (auto r = reader.skip_value(); !r) return r;
  return reader.end_document();
}

// nested(3) is "[[[]]]": the innermost array is empty, so the depth equals levels.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReader, SyntaxFaultsNameTheirByte) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Some positions are less obvious. The byte FF sits at column 2 but is reported at column 3, the
  // closing quote. A number that is too large is reported at its last digit, so the 401-digit one
  // after "[" fails at column 402, while 1e-400 underflows and is accepted. At most 127 levels may
  // nest, objects included: the object's opening and key take five bytes, so with nested(127) the
  // 128th level opens at column 132.
  const Case cases[] = {
      {R"({"a":[1,2.5e-3,-0,true,false,null,"x\n\u00e9\/"],"b":{}})", ""},
      {" \t\r\n[ ] \n", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"[nulL]", "expected ident at line 1 column 5"},
      {"falsy", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\xC2\xA0[]", "expected value at line 1 column 1"},  // no-break space
      {"\f[]", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12zz")", "invalid escape at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uG234")", "invalid escape at line 1 column 4"},
      {R"("\uD800\uDCx0")", "invalid escape at line 1 column 12"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[.5]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"[1" + std::string(400, '0') + "]", "number out of range at line 1 column 402"},
      {"[1e99999999999999999999999]", "number out of range at line 1 column 26"},
      {"1e-400", ""},
      {"0e99999999999999999999999", ""},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"\tb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\uD83D\uDE00")", ""},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {nested(127), ""},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(126) + "}", ""},
      {"{\"a\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    const auto result = read_document(c.text);
    // An accepted text is turned into an empty string, so one comparison covers both success and
    // failure.
    EXPECT_EQ(result ? std::string() : result.error().display(), c.error) << debug_text(c.text);
  }
}

// A number without fraction or exponent stays an integer while it fits: unsigned up to
// 18446744073709551615, signed when negative, down to -9223372036854775808. One step beyond either
// limit it becomes a double, and so does "-0", whose sign an integer could not hold.
TEST(JsonReader, KeepsIntegersExactAndOtherNumbersAsDoubles) {
  using K = JsonNumber::Kind;
  // Just the field that matches kind is compared; the other two hold zero as filler.
  struct Case {
    const char* text;
    K kind;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  const Case cases[] = {
      {"0", K::Unsigned, 0, 0, 0},
      {"65", K::Unsigned, 65, 0, 0},
      {"18446744073709551615", K::Unsigned, UINT64_MAX, 0, 0},
      {"18446744073709551616", K::Float, 0, 0, 18446744073709551616.0},
      {"-1", K::Signed, 0, -1, 0},
      {"-9223372036854775808", K::Signed, 0, INT64_MIN, 0},
      {"-9223372036854775809", K::Float, 0, 0, -9223372036854775809.0},
      {"-0", K::Float, 0, 0, -0.0},
      {"1.0", K::Float, 0, 0, 1.0},
      {"1e2", K::Float, 0, 0, 100.0},
      {"1E+2", K::Float, 0, 0, 100.0},
      {"-2.5e-3", K::Float, 0, 0, -2.5e-3},
      {"0.1", K::Float, 0, 0, 0.1},
      {"1e-400", K::Float, 0, 0, 0.0},
      {"-1e-400", K::Float, 0, 0, -0.0},
      {"1.7976931348623157e308", K::Float, 0, 0, std::numeric_limits<double>::max()},
      {"5e-324", K::Float, 0, 0, std::numeric_limits<double>::denorm_min()},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    auto token = reader.read_token();
    ASSERT_TRUE(token) << c.text << ": " << token.error().display();
    ASSERT_EQ(token->kind, JsonToken::Kind::Number) << c.text;
    const JsonNumber& n = token->number;
    EXPECT_EQ(n.kind, c.kind) << c.text;
    if (c.kind == K::Unsigned) {
      EXPECT_EQ(n.unsigned_value, c.u) << c.text;
    } else if (c.kind == K::Signed) {
      EXPECT_EQ(n.signed_value, c.i) << c.text;
    } else {
      EXPECT_EQ(n.float_value, c.f) << c.text;
      // -0.0 compares equal to 0.0, so the sign needs its own check; it matters for "-0" and
      // "-1e-400".
      EXPECT_EQ(std::signbit(n.float_value), std::signbit(c.f)) << c.text;
    }
  }
}

TEST(JsonReader, DecodesStringEscapesAndDescribesValues) {
  JsonReader reader(R"("q\"b\\s\/ \b\f\n\r\t \u0041\u00e9\u17A2\uD83D\uDE00 \u0000")");
  auto token = reader.read_token();
  ASSERT_TRUE(token) << token.error().display();
  // The s suffix keeps the literal's full length, so the NUL at its end counts. The surrogate pair
  // D83D DE00 joins into one code point, the four bytes F0 9F 98 80.
  EXPECT_EQ(token->string, "q\"b\\s/ \b\f\n\r\t A\xC3\xA9\xE1\x9E\xA2\xF0\x9F\x98\x80 \0"s);

  // The description comes from a single token, so "[1]" is just a sequence with no word on its
  // contents. A float keeps its ".0", which tells 7.0 from the integer 7.
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-7", "integer `-7`"},
      {"7", "integer `7`"},
      {"7.0", "floating point `7.0`"},
      {"1e20", "floating point `1e+20`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {R"("a\tb\"c")", R"(string "a\tb\"c")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.text);
    auto t = r.read_token();
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(describe_json_token(*t), c.description);
  }
}

// The calls chain and none of them passes a comma or colon: the writer places these itself, also
// after an empty array or a closed object.
TEST(JsonWriter, WritesCompactTextInCallOrder) {
  JsonWriter w;
  w.begin_object();
  w.key("ok").bool_value(true);
  w.key("text").string_value("q\"b\\ t\t n\n e\x1b x\x7f /\xE1\x9E\x80 \b\f\r");
  w.key("none").optional_string_value(std::nullopt);
  w.key("list").begin_array().end_array();
  w.key("nums").begin_array();
  w.int_value(-5).uint_value(UINT64_MAX).double_value(0.0).double_value(12.5);
  w.double_value(1234.0).double_value(0.00012).double_value(0.000001).double_value(1e16);
  // JSON has no number for NaN or an infinity; both come out as null, which keeps the array's
  // element count.
  w.double_value(std::nan("")).double_value(-std::numeric_limits<double>::infinity());
  w.end_array();
  w.key("nested").begin_object().key("a").begin_array().begin_object().end_object().end_array();
  // An absent optional still writes null, so its key is not left without a value.
  w.key("b").optional_uint_value(std::nullopt).key("c").optional_uint_value(3).end_object();
  w.key("\x01").null_value();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\"ok\":true,\"text\":\"q\\\"b\\\\ t\\t n\\n e\\u001b x\x7f /\xE1\x9E\x80 \\b\\f\\r\","
            "\"none\":null,\"list\":[],\"nums\":[-5,18446744073709551615,0.0,12.5,1234.0,"
            "0.00012,1e-6,1e+16,null,null],\"nested\":{\"a\":[{}],\"b\":null,\"c\":3},"
            "\"\\u0001\":null}");
}

TEST(JsonWriter, FindsEscapesAtEveryOffsetOfLongText) {
  const std::pair<char, std::string> specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}, {'\n', "\\n"}};
  for (const auto& [c, escaped] : specials) {
    // Offsets 3 to 35 land in every byte of the word-at-a-time scan and in its tail.
    for (std::size_t at = 3; at < 36; ++at) {
      std::string text = "\xE1\x9E\x80" + std::string(33, 'a');  // non-ASCII is copied unchanged
      // The text is 3 bytes plus 33 letters, 36 in all, so this replaces one letter at a time and
      // never breaks the multi-byte character.
      text[at] = c;
      std::string out;
      append_json_string(out, text);
      // What surrounds the special byte must come through unchanged, which shows that copying
      // resumes at the right byte after an escape.
      EXPECT_EQ(out, "\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"") << at;
    }
  }
}

TEST(JsonWriter, WrittenStringsReadBack) {
  std::string all;
  // Starts at 1 because NUL is appended last, where code treating the text as a C string would
  // drop it.
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xE1\x9E\x80\xF0\x9F\x98\x80";
  all.push_back('\0');
  std::string out;
  append_json_string(out, all);
  JsonReader reader(out);
  auto token = reader.read_token();
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(token->string, all);
  // Confirms that the one string token was the entire output, with nothing after its closing
  // quote.
  EXPECT_TRUE(reader.end_document());
}

}  // namespace
}  // namespace lotrevan
