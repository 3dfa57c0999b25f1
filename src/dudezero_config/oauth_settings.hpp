// The settings of one OAuth 2 client and the error of a token request. Plain
// values shared by the tool store (which turns a context's OpenID Connect
// section into settings and wraps token failures in its own error) and the
// engine client (which sends the token requests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dudezero_config {

struct OAuthConfig {
  std::string client_id;
  // Base address of the OpenID Connect issuer, for discovery.
  std::optional<std::string> issuer;
  // When set, no discovery is made.
  std::optional<std::string> token_endpoint;
  // Last resort: used as the token endpoint when neither of the above is set.
  std::optional<std::string> authorize_endpoint;
  // When set, the client authenticates with HTTP Basic.
  std::optional<std::string> client_secret;
  // Asked for in the client-credentials grant.
  std::optional<std::vector<std::string>> scopes;

  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

class AuthError {
 public:
  enum class Kind : std::uint8_t { InvalidConfig, TokenRequest, Discovery, NoTokenEndpoint };

  static AuthError invalid_config(std::string message) {
    return {Kind::InvalidConfig, std::move(message)};
  }
  static AuthError token_request(std::string message) {
    return {Kind::TokenRequest, std::move(message)};
  }
  static AuthError discovery(std::string message) { return {Kind::Discovery, std::move(message)}; }
  static AuthError no_token_endpoint() { return {Kind::NoTokenEndpoint, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The variant's own message (empty for NoTokenEndpoint).
  const std::string& message() const noexcept { return message_; }

  // The text form callers put into their own messages.
  std::string text() const {
    switch (kind_) {
      case Kind::InvalidConfig:
        return message_;
      case Kind::TokenRequest:
        return "Failed fetching token: " + message_;
      case Kind::Discovery:
        return "OIDC discovery failed: " + message_;
      case Kind::NoTokenEndpoint:
        break;
    }
    return "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint";
  }

  friend bool operator==(const AuthError&, const AuthError&) = default;

 private:
  AuthError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace dudezero_config
