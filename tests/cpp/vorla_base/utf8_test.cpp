/*
 * Round-trips code points through append and decode at the edges of each encoded length, then
 * checks that decode gives a false result for malformed or cut-off bytes.
 */
#include "vorla_base/utf8.hpp"

#include <gtest/gtest.h>

namespace vorla_base::utf8 {
namespace {

TEST(Utf8, EncodesAndDecodesEveryLength) {
  // Neighbours straddle the length steps: U+007F takes one byte and U+0080 two, U+07FF two and
  // U+0800 three.
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFD', U'\uFFFF',
                      U'\U00010000', U'\U0010FFFF'}) {
    std::string text;
    append(text, cp);
    auto d = decode(text);
    // Fatal, because the checks below dereference d.
    ASSERT_TRUE(d) << static_cast<unsigned>(cp);
    EXPECT_EQ(d->code_point, cp);
    EXPECT_EQ(d->length, text.size());
  }
}

TEST(Utf8, RefusesIllFormedSequences) {
  const std::string_view cases[] = {
      "\x80",              // lone continuation
      "\xC0\xAF",          // overlong
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte
      "\xED\xA0\x80",      // surrogate
      "\xF0\x8F\xBF\xBF",  // overlong four-byte
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // cannot lead
      "\xC3",              // truncated
      "\xE2\x82",          // truncated
      "\xC3(",             // bad continuation
  };
  // PrintToString keeps the failure message readable, as these bytes are not valid text.
  for (std::string_view text : cases) EXPECT_FALSE(decode(text)) << testing::PrintToString(text);
}

}  // namespace
}  // namespace vorla_base::utf8
