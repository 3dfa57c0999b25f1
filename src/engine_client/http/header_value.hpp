// Header values are checked before the transport sees them, so that no value
// can end a header line early and inject another.
#pragma once

#include <string_view>

namespace engine_client::http {

// The description of a refused value.
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// Every byte a tab, a visible ASCII character or blank, or a byte from 0x80
// up. The empty text is valid.
constexpr bool is_valid_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// A token of RFC 9110: visible ASCII except separators, at least one byte.
constexpr bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || kSeparators.find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace engine_client::http
