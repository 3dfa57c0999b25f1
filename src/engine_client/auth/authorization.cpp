/*
 * Picks one source for a request's Authorization value and checks the result as a header value
 * before handing it out. The first source present decides alone: when it fails, its error is
 * returned and later ones are not tried.
 */
#include "engine_client/auth/authorization.hpp"

#include "engine_client/http/header_value.hpp"

namespace engine_client {

using vorla_base::Error;
using vorla_base::Result;

namespace {

Result<std::optional<std::string>> checked(std::string value, std::string_view failure) {
  if (!http::is_valid_header_value(value)) {
    // Built from fixed texts only, so the refused token does not show up in the error.
    return Error{std::string(failure) + std::string(http::kInvalidHeaderValue)};
  }
  return std::optional<std::string>(std::move(value));
}

}  // namespace

Result<std::optional<std::string>> resolve_auth_header(const AuthSources& sources,
                                                       const std::optional<std::string>& override_value) {
  // The override and the static token go out as written, so they must carry their own scheme; only
  // the OAuth token gets "Bearer " put before it here.
  if (override_value) return checked(*override_value, "Invalid auth token override: ");
  if (sources.static_token) return checked(*sources.static_token, "Invalid auth token: ");
  if (auth::CachedTokenProvider* oauth = sources.oauth) {
    auto token = oauth->get_token();
    if (auto* e = std::get_if<auth::AuthError>(&token)) {
      return Error{"OAuth token acquisition failed: " + e->to_string()};
    }
    return checked("Bearer " + std::get<std::string>(token), "Invalid OAuth token value: ");
  }
  if (auth::DudezeroCredentialProvider* tool = sources.tool) {
    auto value = tool->get_token();
    if (!value) return Error{"dudezero token acquisition failed: " + value.message()};
    return checked(std::move(*value), "Invalid dudezero token value: ");
  }
  return std::optional<std::string>();
}

}  // namespace engine_client
