// OAuth 2 token requests: the token endpoint (configured, or found by OpenID
// Connect discovery of the issuer), the client-credentials grant and the
// refresh-token grant. Nothing is remembered here; the providers cache.
//
//   auto token = client_credentials_token(settings, http);
//   if (auto* e = std::get_if<AuthError>(&token)) return "OAuth token acquisition failed: " + e->to_string();
//
// Token values, refresh tokens and client secrets never reach a log record
// or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dudezero_config/oauth.hpp"
#include "engine_client/http/http_client.hpp"
#include "vorla_base/wait.hpp"

namespace engine_client::auth {

using dudezero_config::AuthError;
using dudezero_config::OAuthConfig;

template <class T>
using AuthResult = std::variant<T, AuthError>;

struct TokenAnswer {
  std::string access_token;
  // Only read from refresh-token answers.
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

AuthResult<std::string> resolve_token_endpoint(const OAuthConfig& config,
                                               const http::HttpClient& client);

// The refresh token of the answer is not used.
AuthResult<TokenAnswer> client_credentials_token(const OAuthConfig& config,
                                                 const http::HttpClient& client);

// The failure of a token request that ended without an answer, `what`
// being the transport's words for why (http::kTimedOut, ...): named after
// the first request the grant makes, discovery or the token request.
AuthError unanswered_token_request(const OAuthConfig& config, std::string_view what);

// The end of a wait for another thread's token request: the deadline of the
// call the thread serves, or the client's time limit from now outside one.
vorla_base::WaitClock::time_point token_wait_deadline(const http::HttpClient& client);

AuthResult<TokenAnswer> refresh_token(const OAuthConfig& config, const http::HttpClient& client,
                                      const std::string& refresh_token);

}  // namespace engine_client::auth
