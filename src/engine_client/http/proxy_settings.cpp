#include "engine_client/http/proxy_settings.hpp"

#include <curl/curl.h>

#include <memory>

#include "engine_client/http/url_check.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/platform/environment.hpp"
#include "vorla_base/platform/internet_settings.hpp"

namespace engine_client::http {

namespace ascii = vorla_base::ascii;

namespace {

std::optional<std::string> variable(const char* name) {
  auto value = vorla_base::platform::environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> either_case(const char* upper, const char* lower) {
  if (auto v = variable(upper)) return v;
  return variable(lower);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `pattern` with "*" for any run of characters matches all of `text`,
// letter case aside.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii::to_lower(pattern[p]) == ascii::to_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A proxy address as libcurl takes it: "host:port" is an HTTP proxy.
std::string proxy_address(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return "http://" + std::string(text);
}

// The host of `url` as it is compared with bypass patterns; IPv6
// addresses without their brackets.
std::string url_host(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return {};
  std::string host = parsed->host->serialize();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

// Whether NO_PROXY may send a request to `host` past the proxy, as libcurl
// reads it: "*", or an entry naming the host or a domain above it (a
// leading or trailing dot aside). Entries with a '/' (address ranges) and
// IPv6 hosts are judged by libcurl alone: they count as a maybe here.
bool may_bypass(std::string_view no_proxy, std::string_view host) {
  if (trimmed(no_proxy) == "*") return true;
  if (host.find(':') != std::string_view::npos) return !no_proxy.empty();
  if (host.ends_with('.')) host.remove_suffix(1);
  std::size_t i = 0;
  while (i < no_proxy.size()) {
    std::size_t end = i;
    while (end < no_proxy.size() && no_proxy[end] != ',' && no_proxy[end] != ' ' &&
           no_proxy[end] != '\t')
      ++end;
    std::string_view entry = no_proxy.substr(i, end - i);
    i = end + 1;
    if (entry.find('/') != std::string_view::npos) return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (ascii::equals_ignoring_case(tail, entry) &&
        (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

// The schemes libcurl takes for a proxy ("socks" is its SOCKS4).
bool is_proxy_scheme(std::string_view scheme) {
  for (const std::string_view known :
       {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (ascii::equals_ignoring_case(scheme, known)) return true;
  }
  return false;
}

// The userinfo of a proxy address as it was typed, found where libcurl
// looks for it: past "scheme:" and the slashes after it (libcurl takes a
// scheme only where a '/' follows its ':'), else from the start. The user
// runs to the first ':' and holds no '/', '?' or '#'; the password runs
// from there to the last '@'. Nothing without both.
std::optional<UserinfoSpan> typed_userinfo(std::string_view proxy) {
  constexpr std::size_t kLongestScheme = 40;  // libcurl's
  std::size_t i = 0;
  while (i < proxy.size() && i < kLongestScheme &&
         (ascii::is_alnum(proxy[i]) || proxy[i] == '+' || proxy[i] == '-' || proxy[i] == '.'))
    ++i;
  if (i > 0 && i + 1 < proxy.size() && proxy[i] == ':' && proxy[i + 1] == '/') {
    for (++i; i < proxy.size() && proxy[i] == '/';) ++i;
  } else {
    i = 0;
  }
  const std::size_t user = i;
  // A '[' opens an IPv6 host only where the authority begins with it and a
  // ']' closes it before the last '@'; elsewhere it is the user's.
  if (proxy.substr(user).starts_with('[')) {
    const std::size_t close = proxy.find(']', user);
    if (close != std::string_view::npos && close < proxy.rfind('@')) return std::nullopt;
  }
  const std::size_t colon = proxy.find_first_of(":/?#", user);
  if (colon == std::string_view::npos || proxy[colon] != ':') return std::nullopt;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < colon) return std::nullopt;
  return UserinfoSpan{user, colon + 1, at};
}

struct UrlHandle {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

vorla_base::Result<void> check_proxy_address(std::string_view proxy) {
  const auto userinfo = typed_userinfo(proxy);
  // No password: whatever libcurl quotes of it holds no secret.
  if (!userinfo) return {};
  auto refused = [&](std::string_view why) {
    std::string masked(proxy.substr(0, userinfo->password));
    masked += "***";
    masked += proxy.substr(userinfo->at);
    return vorla_base::Error{"error trying to connect: invalid proxy address '" +
                             shown_url(masked) + "': " + std::string(why)};
  };
  for (const char c : proxy.substr(userinfo->user, userinfo->at - userinfo->user)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '?' || c == '#' || c == '@' || b <= 0x20 || b == 0x7F) {
      return refused(
          "a user name or password with '/', '?', '#', '@' or a blank in it must be "
          "percent-encoded");
    }
  }
  // What libcurl refuses it quotes whole: asked here first, with the flags
  // it reads a proxy with.
  const std::unique_ptr<CURLU, UrlHandle> url(curl_url());
  if (!url) return refused("out of memory");
  if (const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, std::string(proxy).c_str(),
                                            CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME)) {
    return refused(curl_url_strerror(parsed));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return refused("out of memory");
  }
  const std::string scheme_text(scheme);
  curl_free(scheme);
  if (!is_proxy_scheme(scheme_text)) {
    return refused("the scheme is not http, https, socks, socks4, socks4a, socks5 or socks5h");
  }
  if (ascii::equals_ignoring_case(scheme_text, "https") &&
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) == 0) {
    return refused("this libcurl has no HTTPS proxy support");
  }
  return {};
}

ProxySettings ProxySettings::from_environment() {
  ProxySettings s;
  const bool cgi = variable("REQUEST_METHOD").has_value();
  s.http = cgi ? variable("http_proxy") : either_case("HTTP_PROXY", "http_proxy");
  s.https = either_case("HTTPS_PROXY", "https_proxy");
  if (auto all = either_case("ALL_PROXY", "all_proxy")) {
    if (!s.http) s.http = all;
    if (!s.https) s.https = all;
  }
  s.no_proxy = either_case("NO_PROXY", "no_proxy").value_or(std::string());
  if (!s.http && !s.https) {
    if (auto stored = vorla_base::platform::internet_proxy_settings()) {
      return from_internet_settings(
          InternetSettings{stored->enabled, std::move(stored->server), std::move(stored->bypass)},
          std::move(s.no_proxy));
    }
  }
  return s;
}

ProxySettings ProxySettings::from_internet_settings(const InternetSettings& settings,
                                                    std::string no_proxy) {
  ProxySettings s;
  s.no_proxy = std::move(no_proxy);
  if (!settings.enabled) return s;
  std::string_view rest = settings.server;
  std::optional<std::string> every;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view entry = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      every = proxy_address(entry);
      continue;
    }
    std::string scheme;
    for (const char c : trimmed(entry.substr(0, eq))) scheme += ascii::to_lower(c);
    const std::string_view address = trimmed(entry.substr(eq + 1));
    if (address.empty()) continue;
    if (scheme == "http") s.http = proxy_address(address);
    if (scheme == "https") s.https = proxy_address(address);
  }
  if (every) {
    if (!s.http) s.http = every;
    if (!s.https) s.https = every;
  }
  if (!s.http && !s.https) return s;
  rest = settings.bypass;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view entry = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.empty()) s.bypass.emplace_back(entry);
  }
  return s;
}

std::string_view ProxySettings::proxy_for(std::string_view url) const {
  const std::string scheme = url_scheme(url);
  const std::optional<std::string>& chosen = scheme == "https" ? https : http;
  if (!chosen) return {};
  if (!bypass.empty()) {
    const std::string host = url_host(url);
    for (const std::string& pattern : bypass) {
      const bool local = wildcard_match("<local>", pattern);
      if (local ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                : wildcard_match(pattern, host))
        return {};
    }
  }
  return *chosen;
}

vorla_base::Result<void> ProxySettings::check_proxy_for(std::string_view url) const {
  const std::string_view proxy = proxy_for(url);
  if (proxy.empty()) return {};
  auto checked = check_proxy_address(proxy);
  if (!checked && may_bypass(no_proxy, url_host(url))) return {};
  return checked;
}

}  // namespace engine_client::http
