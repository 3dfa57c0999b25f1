#include "vorla_base/utf8.hpp"

namespace vorla_base::utf8 {

void append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(put(bytes, cp) - bytes));
}

namespace {

// The byte range allowed at position 1 of a sequence led by b0 (the table
// of well-formed sequences); later bytes are always 80..BF.
struct SecondByte {
  unsigned char low;
  unsigned char high;
};

SecondByte second_byte_range(unsigned char b0) {
  if (b0 == 0xE0) return {0xA0, 0xBF};
  if (b0 == 0xED) return {0x80, 0x9F};
  if (b0 == 0xF0) return {0x90, 0xBF};
  if (b0 == 0xF4) return {0x80, 0x8F};
  return {0x80, 0xBF};
}

// Length of the sequence led by b0, 0 when b0 cannot lead one.
std::size_t sequence_length(unsigned char b0) {
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 0;
}

// How many bytes from the start of `text` form a well-formed prefix of the
// sequence led by text[0] (at least 1), and whether it is complete.
std::size_t valid_prefix(std::string_view text, bool& complete) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  const std::size_t length = sequence_length(b0);
  complete = false;
  if (length == 0) return 1;
  std::size_t i = 1;
  for (; i < length && i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const SecondByte range = i == 1 ? second_byte_range(b0) : SecondByte{0x80, 0xBF};
    if (b < range.low || b > range.high) return i;
  }
  complete = i == length;
  return i;
}

}  // namespace

std::optional<Decoded> decode(std::string_view text) {
  bool complete = false;
  const std::size_t n = valid_prefix(text, complete);
  if (!complete) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return Decoded{cp, n};
}

}  // namespace vorla_base::utf8
