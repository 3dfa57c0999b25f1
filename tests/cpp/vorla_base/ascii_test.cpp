// ASCII classes and case: the C locale's answers for ASCII, and nothing
// outside it, whatever locale is set and whatever the byte's sign.
#include "vorla_base/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string_view>

namespace vorla_base::ascii {
namespace {

TEST(Ascii, ClassesAreTheCLocalesForAsciiOnly) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(is_digit(c), std::isdigit(b) != 0) << b;
    EXPECT_EQ(is_alpha(c), std::isalpha(b) != 0) << b;
    EXPECT_EQ(is_alnum(c), std::isalnum(b) != 0) << b;
    EXPECT_EQ(is_upper(c), std::isupper(b) != 0) << b;
    EXPECT_EQ(is_lower(c), std::islower(b) != 0) << b;
    EXPECT_EQ(is_hex_digit(c), std::isxdigit(b) != 0) << b;
    EXPECT_EQ(to_lower(c), static_cast<char>(std::tolower(b))) << b;
    EXPECT_EQ(to_upper(c), static_cast<char>(std::toupper(b))) << b;
  }
  // Bytes past ASCII, as signed or unsigned char, and code points whose low
  // byte is an ASCII letter or digit (Ł U+0141, İ U+0130, U+0661).
  for (int b = 0x80; b < 0x100; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_FALSE(is_alnum(c) || is_alnum(b) || is_hex_digit(c) || is_upper(c) || is_lower(c)) << b;
    EXPECT_EQ(to_lower(c), c) << b;
    EXPECT_EQ(to_upper(c), c) << b;
  }
  for (int cp : {0x141, 0x130, 0x661, 0x1F600})
    EXPECT_FALSE(is_alpha(cp) || is_digit(cp) || is_hex_digit(cp)) << cp;
}

TEST(Ascii, HexValues) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15},
                                        {'g', -1}, {'G', -1}, {' ', -1}, {'\xE0', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_value(c), value) << c;
}

TEST(Ascii, CaseInsensitiveComparison) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"CHARSET", "charset", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},      // only letters fold: '-' + 32 would be 'M'
      {"@", "`", false},          // 0x40 and 0x60 differ by the case bit
      {"\xC4", "\xE4", false},    // Latin-1 Ä and ä are bytes, not letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(starts_with_ignoring_case("Location: /next", "location:"));
  EXPECT_TRUE(starts_with_ignoring_case("vorla_api_url", "VORLA_API_"));
  EXPECT_FALSE(starts_with_ignoring_case("VORLA_AP", "VORLA_API_"));
  EXPECT_EQ(lowered("HTTP://Host.Example\xC3\x84"), "http://host.example\xC3\x84");
}

}  // namespace
}  // namespace vorla_base::ascii
