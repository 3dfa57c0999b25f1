// UTF-8 encoding and decoding of single code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorla_base::utf8 {

// Writes the encoding of a Unicode scalar value at `out`, which has room
// for four bytes; gives its end.
inline char* put(char* out, char32_t cp) noexcept {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes used
};

// The well-formed sequence at the start of `text` (not empty), or nothing:
// overlong forms, surrogates and values past U+10FFFF are refused.
std::optional<Decoded> decode(std::string_view text);

}  // namespace vorla_base::utf8
