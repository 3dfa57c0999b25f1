// Proxies from the environment, read in either letter case (libcurl alone
// reads only some spellings): HTTP_PROXY for http addresses, HTTPS_PROXY for
// https ones, ALL_PROXY for both when the specific one is unset, NO_PROXY for
// the hosts reached directly. Upper case wins over lower case; an empty
// value counts as unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine_client::http {

struct ProxySettings {
  std::optional<std::string> http;
  std::optional<std::string> https;
  // Comma-separated hosts, domains, addresses or "*"; empty: none.
  std::string no_proxy;

  // A snapshot of the process environment. Under CGI (REQUEST_METHOD set)
  // HTTP_PROXY may come from a request's "Proxy:" header, so only its lower
  // case spelling is read there.
  static ProxySettings from_environment();

  // The proxy for a request to `url`, or the empty text for none. NO_PROXY is
  // applied by the transport.
  std::string_view proxy_for(std::string_view url) const;
};

}  // namespace engine_client::http
