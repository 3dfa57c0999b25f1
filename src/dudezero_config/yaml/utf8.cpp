/*
 * Walks text one code point at a time with the base library's decoder, whose failure becomes a
 * length of 0.
 */
#include "dudezero_config/yaml/utf8.hpp"

#include "vorla_base/utf8.hpp"

namespace dudezero_config::yaml {

Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept {
  // `pos` must not exceed the size: substr would throw, and noexcept turns that into termination.
  const auto decoded = vorla_base::utf8::decode(text.substr(pos));
  if (!decoded) return {0, 0};
  return {static_cast<std::uint32_t>(decoded->code_point), decoded->length};
}

std::size_t find_invalid_utf8(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = decode_utf8(text, pos).length;
    if (length == 0) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

}  // namespace dudezero_config::yaml
