// The connection settings every engine request is made with, and their
// layered loading.
//
//   VorlaClientConfig config = VorlaClientConfig::load(std::nullopt);
//   post(config.url + "/api/v1/...", config.timeout_seconds, ...);
//
// The record is a plain value: copies are deep, nothing is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

  // The settings from, highest first: `VORLA_API_*` environment variables,
  // the `engine` table of a TOML file, for `url` only the server of the
  // command-line tool's current context, the defaults above. One unusable
  // value anywhere in the merged `engine` table gives the whole default
  // record. Never fails; `url` is not checked.
  //
  // The file: `config_path` when given (an absolute path as it is, a
  // relative one searched from the working directory upwards), else
  // `vorla.toml` searched the same way when the working directory holds an
  // entry of that name, else `.vorla/config.toml` in the profile folder.
  static VorlaClientConfig load(const std::optional<std::string>& config_path);
};

// What `load` reads from the process, gathered so that tests can give
// their own.
struct ConfigSources {
  std::optional<std::string> config_path;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> profile_folder;
  // Name/value pairs in the order the system keeps them.
  std::vector<std::pair<std::string, std::string>> environment;
  // The server of the command-line tool's current context; asked only
  // when neither the file nor the environment names a server.
  std::function<std::optional<std::string>()> tool_server;

  // The process's own: working directory, profile folder, environment
  // block and the tool's folder.
  static ConfigSources of_process(std::optional<std::string> config_path);
};

VorlaClientConfig load_client_config(const ConfigSources& sources);

// The record from the merged `engine` value: a table of the field names
// (other keys ignored, missing ones defaulted) or an array of exactly the
// ten fields in declared order. Nothing when any value is unusable.
std::optional<VorlaClientConfig> read_engine_value(const vorla_client::json::Value& engine);

}  // namespace engine_client
