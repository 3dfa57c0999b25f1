/*
 * Escapes bytes with a table-free membership test per set and reverses it in one pass; neither
 * direction checks that the bytes form valid UTF-8.
 */
#include "engine_client/url/percent.hpp"

#include "vorla_base/ascii.hpp"

namespace engine_client {

namespace ascii = vorla_base::ascii;

namespace {

bool in_set(unsigned char b, PercentEncodeSet set) {
  if (b <= 0x1F || b > 0x7E) return true;
  using S = PercentEncodeSet;
  switch (set) {
    case S::kC0Control:
      return false;
    case S::kFragment:
      // Decided apart from the sets below: '`' is in this one but not in the query set, and '#' is
      // not.
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case S::kQuery:
    case S::kSpecialQuery:
    case S::kPath:
    case S::kUserinfo:
      break;
  }
  // From here the sets nest, so each smaller set returns before the next bytes are tested.
  if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
  if (set == S::kQuery) return false;
  if (set == S::kSpecialQuery) return b == '\'';
  if (b == '?' || b == '^' || b == '`' || b == '{' || b == '}') return true;
  if (set == S::kPath) return false;
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
         b == ']' || b == '|';
}

}  // namespace

// Appends to `out`. '%' is in no set, so an existing "%20" passes through unchanged.
void percent_encode(std::string& out, std::string_view bytes, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    // Unsigned keeps b >> 4 within 0..15: 0xC3 gives "%C3".
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A cut-off "%4" at the end fails the bound and stays.
    if (bytes[i] == '%' && i + 2 < bytes.size() && ascii::hex_value(bytes[i + 1]) >= 0 &&
        ascii::hex_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(ascii::hex_value(bytes[i + 1]) * 16 +
                               ascii::hex_value(bytes[i + 2]));
      // Decoded output is not rescanned: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace engine_client
