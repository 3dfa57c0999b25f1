// The connection settings every engine request is made with, and their
// layered loading.
//
//   VorlaClientConfig config = VorlaClientConfig::load(std::nullopt);
//   post(config.url + "/api/v1/...", config.timeout_seconds, ...);
//
// The record is a plain value: copies are deep, nothing is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorla_client/json/value.hpp"

namespace engine_client {

// The engine's public server, used when nothing else names one. An absolute
// HTTPS URL naming a host only.
inline constexpr std::string_view kDefaultServerUrl = "https://api.vorla.dev";
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 120;

struct VorlaClientConfig {
  // Base address of the engine; requests go to paths below it. Not checked
  // here: the Python constructor checks it, a bad one fails the request.
  std::string url{kDefaultServerUrl};
  // Timeout of the HTTP client.
  std::uint64_t timeout_seconds = kDefaultTimeoutSeconds;
  // Static Authorization value, sent unchanged.
  std::optional<std::string> auth_token;
  // Sent as `x-tenant-id` when present.
  std::optional<std::string> tenant;
  // OpenID Connect issuer, for token-endpoint discovery.
  std::optional<std::string> oauth_issuer;
  // Last-resort token endpoint.
  std::optional<std::string> oauth_authorize_endpoint;
  std::optional<std::string> oauth_token_endpoint;
  // When present, requests use the OAuth client-credentials grant.
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  std::optional<std::vector<std::string>> oauth_scopes;

  friend bool operator==(const VorlaClientConfig&, const VorlaClientConfig&) = default;
};

// The record from the merged `engine` value: a table of the field names
// (other keys ignored, missing ones defaulted) or an array of exactly the
// ten fields in declared order. Nothing when any value is unusable.
std::optional<VorlaClientConfig> read_engine_value(vorla_client::json::Value&& engine);

}  // namespace engine_client
