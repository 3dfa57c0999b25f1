// The records of the command-line tool's files: its configuration document
// (`config`) and one context's credentials (`credentials/<context>`).
// Field names follow the keys in the files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dudezero_config {

// A context's OpenID Connect client.
struct OidcConfig {
  std::string issuer;
  std::string client_id;  // key `clientId`
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> client_secret;  // key `clientSecret`
  friend bool operator==(const OidcConfig&, const OidcConfig&) = default;
};

// The tool's own token settings; read for their form only.
struct AuthConfig {
  std::optional<std::string> token;
  std::optional<std::string> token_command;  // key `tokenCommand`
  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

struct ContextConfig {
  std::optional<std::string> server;          // engine address of the context
  std::optional<std::string> default_tenant;  // key `defaultTenant`; read for its form only
  std::optional<OidcConfig> oidc;
  std::optional<AuthConfig> auth;
  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// The whole configuration document. Absent, empty and null files give the
// default value.
struct DudezEroConfig {
  std::optional<std::string> current_context;  // key `currentContext`
  std::map<std::string, ContextConfig> contexts;  // byte order of the names
  friend bool operator==(const DudezEroConfig&, const DudezEroConfig&) = default;

  // The entry named exactly by `currentContext` (no trimming, no case
  // folding, no fallback); null when there is none.
  const ContextConfig* current() const;
  // The same entry with its name.
  const std::pair<const std::string, ContextConfig>* current_entry() const;
};

// One context's tokens. `expires_at` is RFC 3339 text, interpreted only by
// is_expired.
struct Credentials {
  std::string access_token;                  // key `accessToken`
  std::optional<std::string> refresh_token;  // key `refreshToken`
  std::optional<std::string> expires_at;     // key `expiresAt`
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The old single-file layout: every context's credentials in one document.
struct CredentialsStore {
  std::map<std::string, Credentials> contexts;
  friend bool operator==(const CredentialsStore&, const CredentialsStore&) = default;
};

}  // namespace dudezero_config
