#include "engine_client/url/percent.hpp"

namespace engine_client {

namespace {

bool in_set(unsigned char b, PercentEncodeSet set) {
  if (b <= 0x1F || b > 0x7E) return true;
  using S = PercentEncodeSet;
  switch (set) {
    case S::kC0Control:
      return false;
    case S::kFragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case S::kQuery:
    case S::kSpecialQuery:
    case S::kPath:
    case S::kUserinfo:
      break;
  }
  if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
  if (set == S::kQuery) return false;
  if (set == S::kSpecialQuery) return b == '\'';
  if (b == '?' || b == '^' || b == '`' || b == '{' || b == '}') return true;
  if (set == S::kPath) return false;
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
         b == ']' || b == '|';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void percent_encode(std::string& out, std::string_view bytes, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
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
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_digit(bytes[i + 1]) >= 0 &&
        hex_digit(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(bytes[i + 1]) * 16 + hex_digit(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace engine_client
