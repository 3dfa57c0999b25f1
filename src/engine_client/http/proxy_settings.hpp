// Proxies from the environment, read in either letter case (libcurl alone
// reads only some spellings): HTTP_PROXY for http addresses, HTTPS_PROXY for
// https ones, ALL_PROXY for both when the specific one is unset, NO_PROXY for
// the hosts reached directly. Upper case wins over lower case; an empty
// value counts as unset. On Windows, when no variable names a proxy, the
// user's Internet Settings give them instead (their proxy server and bypass
// list; automatic configuration scripts are not run).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_base/result.hpp"

namespace engine_client::http {

// The proxy values of the user's Windows Internet Settings as stored.
struct InternetSettings {
  bool enabled = false;  // ProxyEnable
  std::string server;    // ProxyServer: "host:port", or "http=host:port;https=host:port"
  std::string bypass;    // ProxyOverride: ";"-separated, "*" wildcards, "<local>"
};

struct ProxySettings {
  std::optional<std::string> http;
  std::optional<std::string> https;
  // Comma-separated hosts, domains, addresses or "*"; empty: none.
  std::string no_proxy;
  // Host patterns reached directly, from Internet Settings: "*" matches any
  // run of characters, letter case aside; "<local>" matches names without
  // a dot.
  std::vector<std::string> bypass;

  // A snapshot of the process environment, then of Internet Settings on
  // Windows. Under CGI (REQUEST_METHOD set) HTTP_PROXY may come from a
  // request's "Proxy:" header, so only its lower case spelling is read there.
  static ProxySettings from_environment();

  // The proxies `settings` give (none when disabled), with the NO_PROXY value
  // `no_proxy` kept.
  static ProxySettings from_internet_settings(const InternetSettings& settings,
                                              std::string no_proxy);

  // The proxy for a request to `url`, or the empty text for none: the bypass
  // patterns are applied here, NO_PROXY by the transport.
  std::string_view proxy_for(std::string_view url) const;

  // Nothing when the proxy for a request to `url` may go to libcurl as
  // written; otherwise the failure, which names the proxy with its password
  // as "***". libcurl reads an address with a raw '/', '?', '#' or '@' in
  // its userinfo otherwise than it was meant, and quotes an address it
  // refuses whole: one with a password is refused here for a raw '/', '?',
  // '#', '@' or blank in its user or password, and for whatever libcurl's
  // own reading of a proxy (its URL parser, its proxy schemes) refuses. A
  // proxy NO_PROXY may exempt the request from is left to libcurl.
  vorla_base::Result<void> check_proxy_for(std::string_view url) const;
};

// The check of check_proxy_for on one proxy address.
vorla_base::Result<void> check_proxy_address(std::string_view proxy);

}  // namespace engine_client::http
