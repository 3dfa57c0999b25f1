/*
 * Decides which addresses may go on to a request. parse_http_url stops at the first failure of
 * three steps: parsing, the http or https scheme, then the written password. check_http_url calls
 * it and drops the address, while check_absolute_url accepts other schemes too.
 */
#include "engine_client/http/url_check.hpp"

#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"

namespace engine_client::http {

using vorla_base::Error;
using vorla_base::Result;
namespace ascii = vorla_base::ascii;

std::string url_scheme(std::string_view url) {
  // Leading C0 controls and blanks are ignored by URL parsers.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  std::string scheme;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return scheme;
    const bool ok =
        ascii::is_alpha(c) || (i > 0 && (ascii::is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(ascii::to_lower(c));
  }
  return {};
}

Result<void> check_absolute_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::move(parsed).error();
  return check_written_password(url);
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
  if (auto written = check_written_password(url); !written) return std::move(written).error();
  return parsed;
}

}  // namespace engine_client::http
