// UTF-8 decoding for the checks made before YAML parsing and for columns in
// error excerpts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dudezero_config::yaml {

// The code point starting at `text[pos]` and its length in bytes; length 0
// when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
struct Decoded {
  std::uint32_t code_point;
  std::size_t length;
};
Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept;

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t find_invalid_utf8(std::string_view text) noexcept;

}  // namespace dudezero_config::yaml
