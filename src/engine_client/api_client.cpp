#include "engine_client/api_client.hpp"

#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dudezero_config/store.hpp"
#include "engine_client/http/curl_transport.hpp"
#include "engine_client/url/url.hpp"

namespace engine_client {

using vorla_base::Error;
using vorla_base::Result;

namespace {

constexpr std::string_view kCredentialsUnused = "its credentials are";

// The tool's current context, as a provider; none when any step fails,
// a failure the platform throws included (only a lack of memory passes),
// except a read of the tool's configuration that its wait ended, which
// fails the build: the file is there, its text unknown. A configuration
// that cannot be read or parsed is named in `warnings`. `kept` is the text
// its configuration object read where the file cannot be read again.
Result<std::unique_ptr<auth::DudezeroCredentialProvider>> tool_provider_for(
    const http::HttpClient& http, const dudezero_config::ConfigText* kept,
    std::vector<std::string>& warnings) {
  std::unique_ptr<auth::DudezeroCredentialProvider> none;
  try {
    std::optional<dudezero_config::ConfigText> read;
    if (kept != nullptr) {
      read = *kept;
    } else {
      auto dir = dudezero_config::config_dir();
      if (!dir) return none;
      auto text = dudezero_config::read_config_text(*dir);
      if (!text) {
        if (dudezero_config::ended_by_wait(text.error())) return Error{text.error().to_string()};
        warnings.push_back(
            dudezero_config::unread_config_warning(text.error(), kCredentialsUnused));
        return none;
      }
      if (!*text) return none;
      read = std::move(**text);
    }
    auto file = dudezero_config::parse_config_text(*read);
    if (!file) {
      warnings.push_back(dudezero_config::unread_config_warning(file.error(), kCredentialsUnused));
      return none;
    }
    const auto* entry = file->current_entry();
    if (entry == nullptr) return none;
    return std::make_unique<auth::DudezeroCredentialProvider>(entry->first, read->dir,
                                                              entry->second.oidc, http);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return none;
  }
}

// A new pooled transport; what the platform throws while it is made (other
// than a lack of memory) is a failure to build, described by its text.
// `trust_note` is set to the settings' own.
Result<std::shared_ptr<http::Transport>> new_transport(std::string& trust_note) {
  try {
    auto settings = http::TransportSettings::from_environment();
    if (!settings) return std::move(settings).error();
    trust_note = settings->trust_note;
    return http::make_curl_transport(std::move(settings).value());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace

VorlaApiClient::VorlaApiClient(VorlaClientConfig config, http::HttpClient http)
    : config_(std::move(config)), http_(std::move(http)) {}

Result<std::shared_ptr<VorlaApiClient>> build_api_client(const VorlaClientConfig& config,
                                                         std::shared_ptr<http::Transport> transport,
                                                         const dudezero_config::ConfigText* tool_config) {
  std::string trust_note;
  if (!transport) {
    auto made = new_transport(trust_note);
    if (!made) return Error{"Failed to create HTTP client: " + made.message()};
    transport = std::move(*made);
  }
  auto client = std::make_shared<VorlaApiClient>(
      config, http::HttpClient(std::move(transport), config.timeout_seconds));
  if (!trust_note.empty()) client->warnings_.push_back(std::move(trust_note));
  if (config.auth_token) {
    client->auth_label_ = "static token";
  } else if (config.oauth_client_id) {
    client->oauth_ = std::make_unique<auth::CachedTokenProvider>(
        auth::OAuthConfig{*config.oauth_client_id, config.oauth_issuer, config.oauth_token_endpoint,
                          config.oauth_authorize_endpoint, config.oauth_client_secret,
                          config.oauth_scopes},
        client->http_);
    client->auth_label_ = "OAuth";
  } else {
    auto tool = tool_provider_for(client->http_, tool_config, client->warnings_);
    if (!tool) return std::move(tool).error();
    client->tool_ = std::move(tool).value();
    if (client->tool_) client->auth_label_ = "dudezero credentials";
  }
  return client;
}

std::string creation_record(const VorlaApiClient& client) {
  return "Vorla API client created \u2014 server=" + shown_url(client.config().url) +
         ", timeout=" + std::to_string(client.config().timeout_seconds) +
         "s, auth=" + std::string(client.auth_label());
}

}  // namespace engine_client
