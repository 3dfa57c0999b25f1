// UTF-8 encoding and decoding of single code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorla_client::utf8 {

// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes used
};

// The well-formed sequence at the start of `text` (not empty), or nothing:
// overlong forms, surrogates and values past U+10FFFF are refused.
std::optional<Decoded> decode(std::string_view text);

}  // namespace vorla_client::utf8
