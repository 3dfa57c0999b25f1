// Readable failure output for settings records.
#pragma once

#include <ostream>

#include "engine_client/config/client_config.hpp"

namespace engine_client {

// GoogleTest finds this printer by argument-dependent lookup, so it stays in this namespace rather
// than among the test helpers.
inline void PrintTo(const VorlaClientConfig& c, std::ostream* os) {
  // Quotes keep a set but empty string, shown as '', apart from an absent one, shown as none.
  auto opt = [&](const char* name, const std::optional<std::string>& v) {
    *os << ", " << name << "=" << (v ? "'" + *v + "'" : "none");
  };
  *os << "{url='" << c.url << "', timeout_seconds=" << c.timeout_seconds;
  opt("auth_token", c.auth_token);
  opt("tenant", c.tenant);
  opt("oauth_issuer", c.oauth_issuer);
  opt("oauth_authorize_endpoint", c.oauth_authorize_endpoint);
  opt("oauth_token_endpoint", c.oauth_token_endpoint);
  opt("oauth_client_id", c.oauth_client_id);
  opt("oauth_client_secret", c.oauth_client_secret);
  *os << ", oauth_scopes=";
  // Absent scopes print none, while a present but empty list prints nothing after the equals sign.
  if (!c.oauth_scopes) {
    *os << "none";
  } else {
    for (const auto& s : *c.oauth_scopes) *os << "'" << s << "' ";
  }
  *os << "}";
}

}  // namespace engine_client
