// The checks every address passes before a request is built: only http and
// https are spoken (a transport would otherwise read local files for file://
// or talk to other services), and the address must be absolute.
#pragma once

#include <string>
#include <string_view>

#include "engine_client/url/url.hpp"
#include "vorla_base/result.hpp"

namespace engine_client::http {

// The scheme of an absolute address, lower-cased; empty when the text has
// none (a relative address).
std::string url_scheme(std::string_view url);

// Nothing when `url` is an absolute address with a host whose password, if
// any, the parser reads as typed (check_written_password); otherwise the
// description ("relative URL without a base", "empty host").
vorla_base::Result<void> check_absolute_url(std::string_view url);

// check_absolute_url, and the scheme is http or https ("URL scheme is not
// allowed" otherwise).
vorla_base::Result<void> check_http_url(std::string_view url);

// The parsed address when check_http_url accepts it.
vorla_base::Result<Url> parse_http_url(std::string_view url);

}  // namespace engine_client::http
