#include "engine_client/http/proxy_settings.hpp"

#include <cstdlib>

#include "engine_client/http/url_check.hpp"

namespace engine_client::http {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once per client
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> either_case(const char* upper, const char* lower) {
  if (auto v = variable(upper)) return v;
  return variable(lower);
}

}  // namespace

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
  return s;
}

std::string_view ProxySettings::proxy_for(std::string_view url) const {
  const std::string scheme = url_scheme(url);
  const std::optional<std::string>& chosen = scheme == "https" ? https : http;
  return chosen ? std::string_view(*chosen) : std::string_view();
}

}  // namespace engine_client::http
