// The Authorization value of one engine request, from the first source that
// applies: the per-call override, the configured static token, the OAuth
// provider, the command-line tool's credentials; otherwise none.
#pragma once

#include <optional>
#include <string>

#include "engine_client/auth/token_provider.hpp"
#include "engine_client/auth/tool_credentials.hpp"
#include "vorla_base/result.hpp"

namespace engine_client {

// The sources a client has besides the per-call override; a provider is
// absent where the client is not set up for it.
struct AuthSources {
  const std::optional<std::string>& static_token;
  auth::CachedTokenProvider* oauth = nullptr;
  auth::DudezeroCredentialProvider* tool = nullptr;
};

// No value: the request carries no Authorization header. Every value is a
// valid header value; an error text names the source that failed.
vorla_base::Result<std::optional<std::string>> resolve_auth_header(
    const AuthSources& sources, const std::optional<std::string>& override_value);

}  // namespace engine_client
