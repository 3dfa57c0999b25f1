#include "engine_client/http/url_check.hpp"

#include <cctype>

#include "engine_client/url/url.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;

std::string url_scheme(std::string_view url) {
  // Leading C0 controls and blanks are ignored by URL parsers.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  std::string scheme;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (url[i] == ':') return scheme;
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return {};
}

Result<void> check_absolute_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::move(parsed).error();
  return {};
}

Result<void> check_http_url(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return std::move(parsed).error();
  return {};
}

Result<Url> parse_http_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::move(parsed).error();
  if (parsed->scheme != "http" && parsed->scheme != "https") return Error{"URL scheme is not allowed"};
  return parsed;
}

}  // namespace engine_client::http
