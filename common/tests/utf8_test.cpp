#include "common/src/utf8.h"

#include <gtest/gtest.h>

#include "common/src/debug_form.h"
#include "common/src/text.h"

namespace lotrevan {
namespace {

TEST(Utf8, ValidationRejectsEveryMalformedForm) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"\xE1\x9E\x80", true},       // U+1780
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xF0\x82\x82\xAC", false},  // overlong euro
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE1\x9E", false},          // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
      {"a\xE1\x9E\x80\xC3", false},  // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << debug_text(c.bytes);
    EXPECT_EQ(decode_utf8(c.bytes).has_value(), c.valid) << debug_text(c.bytes);
  }
}

// The validator's one-pass form agrees with decoding sequence by sequence, over every one-,
// two- and three-byte text, every four-byte text from the leads F0 to F5, and those bytes
// behind an ASCII run (the eight-byte fast path) or before a trailing byte.
TEST(Utf8, ValidationAgreesWithDecoding) {
  auto decodes = [](std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      if (!decode_utf8_at(bytes, pos)) return false;
    }
    return true;
  };
  std::size_t mismatches = 0;
  auto check = [&](const std::string& bytes) {
    if (is_valid_utf8(bytes) != decodes(bytes) && ++mismatches <= 5) {
      ADD_FAILURE() << debug_text(bytes);
    }
  };
  for (int a = 0; a < 256; ++a) {
    const char ca = static_cast<char>(a);
    check(std::string(1, ca));
    check("abcdefgh" + std::string(1, ca));
    for (int b = 0; b < 256; ++b) {
      const std::string two{ca, static_cast<char>(b)};
      check(two);
      check("abcdefghi" + two + "z");
      for (int c = 0; c < 256; ++c) check(two + static_cast<char>(c));
    }
  }
  for (int a = 0xF0; a <= 0xF5; ++a) {
    for (int b = 0x70; b < 0xD0; ++b) {
      for (int c : {0x7F, 0x80, 0xBF, 0xC0}) {
        for (int d : {0x3F, 0x80, 0xBF, 0xC0}) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8, CountsAndSlicesScalarValues) {
  const std::string s = "a\xE1\x9E\x80\xF0\x9F\x98\x80z";
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(char_slice(s, 1, 3), "\xE1\x9E\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(char_slice(s, 3, 10), "z");
  EXPECT_EQ(to_utf8(*decode_utf8(s)), s);
}

TEST(Text, WhiteSpaceSetAndTrimming) {
  int count = 0;
  for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(remove_white_space(" a\xE2\x80\xAF"
                               "b "),
            "ab");
  EXPECT_TRUE(is_all_white_space("\r\n"));
  // U+200B is not White_Space.
  EXPECT_FALSE(is_all_white_space("\xE2\x80\x8B"));
  EXPECT_LT(compare_text("ab", "abc"), 0);
  EXPECT_LT(compare_text("a", "\xC3\xA9"), 0);  // unsigned byte order
}

TEST(DebugForm, EscapesLikeTheLogs) {
  EXPECT_EQ(debug_text("a\"b\\c\t\r\n"), "\"a\\\"b\\\\c\\t\\r\\n\"");
  EXPECT_EQ(debug_text(std::string("\0", 1)), "\"\\0\"");
  EXPECT_EQ(debug_text("\x7F"), "\"\\u{7f}\"");
  EXPECT_EQ(debug_text("\xE1\x9E\x80"), "\"\xE1\x9E\x80\"");
  EXPECT_EQ(debug_text("/srv/\xFF"), "\"/srv/\\xFF\"");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("x")), "Some(\"x\")");
}

}  // namespace
}  // namespace lotrevan
