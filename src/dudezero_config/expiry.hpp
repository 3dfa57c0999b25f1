// When stored credentials count as expired, how a new expiry is written, and
// a context's OpenID Connect section as OAuth token-request settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dudezero_config/oauth.hpp"
#include "dudezero_config/rfc3339.hpp"
#include "dudezero_config/types.hpp"

namespace dudezero_config {

// Less than this left until `expiresAt` counts as expired.
inline constexpr std::int64_t kExpiryMarginSeconds = 30;
// Lifetime of new credentials when the token answer gives none.
inline constexpr std::int64_t kDefaultLifetimeSeconds = 3600;

// True exactly when `expiresAt` is an RFC 3339 date-time with offset and
// fewer than 30 whole seconds (rounded toward zero) remain until it; a
// missing or unreadable expiry is not expired. Never fails.
bool is_expired(const Credentials& credentials);
bool is_expired_at(const Credentials& credentials, const UtcInstant& now);

// The present UTC time plus `expires_in` seconds (3600 when absent), as
// RFC 3339 text with the offset +00:00. Expiries beyond the years 0000 to
// 9999 are held at the nearest end of that range.
std::string expires_at_from(std::optional<std::int64_t> expires_in);
std::string expires_at_from_at(std::optional<std::int64_t> expires_in, const UtcInstant& now);

// Client id and issuer from the section, no endpoints (so the token endpoint
// is always discovered), the given client secret (the section's own is not
// consulted: the caller chooses), and a copy of the section's scopes.
OAuthConfig to_oauth_config(const OidcConfig& oidc, std::optional<std::string> client_secret);

}  // namespace dudezero_config
