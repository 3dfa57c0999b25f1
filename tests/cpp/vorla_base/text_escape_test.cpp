#include "vorla_base/text_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorla_base {
namespace {

using namespace std::string_literals;

TEST(TextEscape, QuotedText) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a b~", R"("a b~")"},
      {"\0\t\r\n'\"\\"s, R"("\0\t\r\n\'\"\\")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      // Printable non-ASCII text, up to four-byte characters, is kept.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // C1 control, soft hyphen, line separator, BOM, emoji modifier,
      // variation selector, plane-14 tag, supplementary private use.
      {"\xC2\x85\xC2\xAD\xE2\x80\xA8\xEF\xBB\xBF\xF0\x9F\x8F\xBB\xEF\xB8\x8F\xF3\xA0\x80\x81"
       "\xF3\xB0\x80\x80",
       R"("\u{85}\u{ad}\u{2028}\u{feff}\u{1f3fb}\u{fe0f}\u{e0001}\u{f0000}")"},
      // Truncated, stray continuation, overlong, surrogate, beyond U+10FFFF.
      {"\xE2\x82"
       "a\x80\xC1\xBF\xED\xBF\xBF\xF4\x90\x80\x80",
       R"("\xe2\x82a\x80\xc1\xbf\xed\xbf\xbf\xf4\x90\x80\x80")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_text(c.bytes), c.expected) << c.expected;
}

TEST(TextEscape, SingleBytes) {
  EXPECT_EQ(byte_text('x'), "x");
  EXPECT_EQ(byte_text(' '), " ");
  EXPECT_EQ(byte_text('\''), "\\'");
  EXPECT_EQ(byte_text('\n'), "\\n");
  EXPECT_EQ(byte_text(0), "\\x00");
  EXPECT_EQ(byte_text(0x7F), "\\x7F");
  EXPECT_EQ(byte_text(0xC3), "\\xC3");
  EXPECT_EQ(quoted_byte('"'), R"("\"")");
  EXPECT_EQ(quoted_byte('\xAB'), R"("\xAB")");
}

TEST(TextEscape, QuotedLiteral) {
  const auto literal = [](std::string_view text) {
    std::string out;
    append_quoted_literal(out, text);
    return out;
  };
  EXPECT_EQ(literal(""), R"("")");
  // The single quote stays; other controls become \u{h}.
  EXPECT_EQ(literal("\0\t\r\n'\"\\"s), R"("\0\t\r\n'\"\\")");
  EXPECT_EQ(literal("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(literal("\xC3\xA9\xE2\x80\xA8"), "\"\xC3\xA9\\u{2028}\"");
}

}  // namespace
}  // namespace vorla_base
