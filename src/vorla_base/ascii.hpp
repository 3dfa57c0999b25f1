// ASCII character classes and letter case, independent of the C locale (the
// <cctype> functions follow the locale a Python program may have set, and
// take an int that must not be a negative char). The classes take a byte
// (char, signed or not) or a code point; anything outside ASCII belongs to
// no class and keeps its case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorla_base::ascii {

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_upper(int c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(int c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(int c) noexcept { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(int c) noexcept { return is_alpha(c) || is_digit(c); }

// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_value(int c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(int c) noexcept { return hex_value(c) >= 0; }

constexpr char to_lower(char c) noexcept { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) noexcept { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace vorla_base::ascii
