// The connection settings every engine request is made with, and their
// layered loading.
//
//   auto loaded = VorlaClientConfig::load(std::nullopt);
//   if (!loaded) fail(loaded.message());  // the tool's configuration not read in time
//   post(loaded->config.url + "/api/v1/...", loaded->config.timeout_seconds, ...);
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

#include "dudezero_config/store.hpp"
#include "vorla_base/result.hpp"
#include "vorla_client/json/value.hpp"

namespace engine_client {

// The engine's public server, used when nothing else names one. An absolute
// HTTPS URL naming a host only.
inline constexpr std::string_view kDefaultServerUrl = "https://api.vorla.dev";
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 120;

struct LoadedConfig;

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
  // record. `url` is not checked. Fails only where the tool's configuration
  // was asked for and could not be read in time (or the wait was
  // interrupted): its server is then unknown, and the built-in one is not
  // a safe guess.
  //
  // The file: `config_path` when given (an absolute path as it is, a
  // relative one searched from the working directory upwards), else
  // `vorla.toml` searched the same way when the working directory holds an
  // entry of that name, else `.vorla/config.toml` in the profile folder.
  static vorla_base::Result<LoadedConfig> load(const std::optional<std::string>& config_path);
};

struct LoadedConfig {
  VorlaClientConfig config;
  // The tool's configuration where the load read one that cannot be read
  // again (a pipe, a device), for the configuration object to keep and its
  // client build to use.
  std::optional<dudezero_config::ConfigText> tool_config;
  // Warn records for the caller to write once it holds no lock: the tool's
  // configuration asked for its server could not be read.
  std::vector<std::string> warnings;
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
  // when neither the file nor the environment names a server. An error
  // fails the load.
  std::function<vorla_base::Result<std::optional<std::string>>()> tool_server;

  // The process's own: working directory, profile folder, environment
  // block and the tool's folder, whose configuration, where it is not a
  // regular file, is left in `loaded.tool_config` once read; a failure to
  // read or parse it adds to `loaded.warnings`.
  static ConfigSources of_process(std::optional<std::string> config_path, LoadedConfig& loaded);
};

vorla_base::Result<VorlaClientConfig> load_client_config(const ConfigSources& sources);

// The record from the merged `engine` value: a table of the field names
// (other keys ignored, missing ones defaulted) or an array of exactly the
// ten fields in declared order. Nothing when any value is unusable.
std::optional<VorlaClientConfig> read_engine_value(const vorla_client::json::Value& engine);

}  // namespace engine_client
