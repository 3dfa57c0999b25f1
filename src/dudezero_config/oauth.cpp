/*
 * Turns an error into text: the kind chooses the prefix put before the stored message, or a fixed
 * sentence when there is no message.
 */
#include "dudezero_config/oauth.hpp"

namespace dudezero_config {

std::string AuthError::to_string() const {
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

}  // namespace dudezero_config
