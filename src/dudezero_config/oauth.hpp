// The settings and the error of an OAuth 2 token request. The requests
// themselves live in engine_client; the types sit here, one layer down,
// because the tool store turns its contexts into these settings and carries
// these errors in its own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dudezero_config {

// One OAuth 2 client. The token endpoint is taken directly when set, else
// discovered from the issuer, else the authorize endpoint stands in for it.
struct OAuthConfig {
  std::string client_id;
  std::optional<std::string> issuer;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> authorize_endpoint;
  std::optional<std::string> client_secret;  // set: HTTP Basic client authentication
  std::optional<std::vector<std::string>> scopes;
  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

class AuthError {
 public:
  enum class Kind { InvalidConfig, TokenRequest, Discovery, NoTokenEndpoint };

  static AuthError invalid_config(std::string message) {
    return {Kind::InvalidConfig, std::move(message)};
  }
  static AuthError token_request(std::string message) {
    return {Kind::TokenRequest, std::move(message)};
  }
  static AuthError discovery(std::string message) { return {Kind::Discovery, std::move(message)}; }
  static AuthError no_token_endpoint() { return {Kind::NoTokenEndpoint, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The text held by the variant; empty for NoTokenEndpoint.
  const std::string& message() const noexcept { return message_; }
  // "Failed fetching token: …", "OIDC discovery failed: …", …
  std::string to_string() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;

 private:
  AuthError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace dudezero_config
