/*
 * Builds form-encoded bodies and Basic authorization values. Both go through the same byte-by-byte
 * encoder; the Basic value is then put through padded base64.
 */
#include "engine_client/auth/form_encoding.hpp"

#include <cstdint>

#include "vorla_base/ascii.hpp"

namespace engine_client::auth {

void append_form_encoded(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    if (vorla_base::ascii::is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // char may be signed: without the cast a byte such as 0xC3 could shift to a negative index.
      // With it the result is "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
}

std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  std::string body;
  for (const auto& [name, value] : members) {
    // Each pair adds at least its '=', so a non-empty body means a pair came before, even one with
    // an empty name.
    if (!body.empty()) body.push_back('&');
    append_form_encoded(body, name);
    body.push_back('=');
    append_form_encoded(body, value);
  }
  return body;
}

std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero bits and '=' fills the group up to four: "M" gives
    // "TQ==", "Ma" gives "TWE=".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string basic_authorization(std::string_view client_id, std::string_view client_secret) {
  std::string credentials;
  // Both parts are encoded before joining, so a ':' inside the id becomes "%3A" and the one added
  // here stays the only separator.
  append_form_encoded(credentials, client_id);
  credentials.push_back(':');
  append_form_encoded(credentials, client_secret);
  return "Basic " + base64(credentials);
}

}  // namespace engine_client::auth
