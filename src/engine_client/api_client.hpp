// The API client: a frozen copy of the connection settings, one HTTP client
// with its connection pool, and at most one token provider. Built once per
// configuration object and cached in its client cache; shared by every
// request made with that configuration, on any thread.
//
//   Result<std::shared_ptr<VorlaApiClient>> client = build_api_client(config);
//   if (client) log::info("_vorla_rs::api_client", creation_record(**client));
//   if (client) for (const auto& w : (*client)->warnings()) log::warn(…, w);
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine_client/auth/authorization.hpp"
#include "engine_client/auth/token_provider.hpp"
#include "engine_client/auth/tool_credentials.hpp"
#include "engine_client/config/client_config.hpp"
#include "engine_client/http/http_client.hpp"
#include "vorla_base/result.hpp"

namespace engine_client {

class VorlaApiClient {
 public:
  VorlaApiClient(VorlaClientConfig config, http::HttpClient http);

  const VorlaClientConfig& config() const noexcept { return config_; }
  const http::HttpClient& http() const noexcept { return http_; }
  // The providers keep their own locked caches, so they stay usable through
  // a shared client.
  auth::CachedTokenProvider* oauth_provider() const noexcept { return oauth_.get(); }
  auth::DudezeroCredentialProvider* tool_provider() const noexcept { return tool_.get(); }
  // "static token", "OAuth", "dudezero credentials" or "none".
  std::string_view auth_label() const noexcept { return auth_label_; }
  // Warn records of the build, for the builder to write once it holds no
  // lock: SSL_CERT_FILE set but adding no certificates to the client's own
  // transport, the tool's configuration that could not be read.
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }
  AuthSources auth_sources() const noexcept { return {config_.auth_token, oauth_.get(), tool_.get()}; }

 private:
  friend vorla_base::Result<std::shared_ptr<VorlaApiClient>> build_api_client(
      const VorlaClientConfig&, std::shared_ptr<http::Transport>,
      const dudezero_config::ConfigText*);

  VorlaClientConfig config_;
  http::HttpClient http_;
  std::unique_ptr<auth::CachedTokenProvider> oauth_;
  std::unique_ptr<auth::DudezeroCredentialProvider> tool_;
  std::string_view auth_label_ = "none";
  std::vector<std::string> warnings_;
};

// Builds a client over `transport`, or over a new pooled libcurl transport
// when it is null. The token source: the static token, else OAuth when a
// client id is set, else the command-line tool's current context when its
// files name one (any failure there means no source, except a read of the
// tool's configuration that its wait ended; a configuration that cannot be
// read or parsed is named in `warnings()`). `tool_config` is
// that configuration as the configuration object kept it (a pipe's text,
// read once); without it the file is read. Writes no record; fails when the
// HTTP client cannot be built, whatever the platform threw included, or the
// tool's configuration could not be read in time; only a lack of memory is
// thrown (std::bad_alloc).
vorla_base::Result<std::shared_ptr<VorlaApiClient>> build_api_client(
    const VorlaClientConfig& config, std::shared_ptr<http::Transport> transport = nullptr,
    const dudezero_config::ConfigText* tool_config = nullptr);

// The Info record of a client's creation: "Vorla API client created — server=…,
// timeout=…s, auth=…".
std::string creation_record(const VorlaApiClient& client);

}  // namespace engine_client
