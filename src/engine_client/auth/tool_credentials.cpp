#include "engine_client/auth/tool_credentials.hpp"

#include <limits>
#include <thread>

#include "dudezero_config/credentials.hpp"
#include "dudezero_config/expiry.hpp"
#include "dudezero_config/rfc3339.hpp"
#include "engine_client/auth/context_refresh.hpp"
#include "engine_client/auth/oauth.hpp"
#include "vorla_base/log.hpp"

namespace engine_client::auth {

namespace log = vorla_base::log;
using vorla_base::Error;
using vorla_base::Result;
using vorla_base::WaitEnd;

namespace {

constexpr std::string_view kTarget = "_vorla_rs::api_client";

std::string bearer(const std::string& token) {
  return "Bearer " + token;
}

std::optional<std::int64_t> signed_seconds(std::optional<std::uint64_t> expires_in) {
  if (!expires_in) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(*expires_in, kMax));
}

}  // namespace

dudezero_config::Result<Credentials> refresh_access_token(const OidcConfig& oidc,
                                                          const http::HttpClient& client,
                                                          const std::string& refresh) {
  auto answer = auth::refresh_token(dudezero_config::to_oauth_config(oidc, std::nullopt), client, refresh);
  if (auto* e = std::get_if<AuthError>(&answer)) {
    return ConfigError::auth("token refresh failed", std::move(*e));
  }
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  return Credentials{std::move(token.access_token),
                     token.refresh_token ? std::move(token.refresh_token) : refresh,
                     dudezero_config::expires_at_from(signed_seconds(token.expires_in))};
}

dudezero_config::Result<Credentials> client_credentials_token(const OidcConfig& oidc,
                                                              const http::HttpClient& client,
                                                              const std::string& client_secret) {
  auto answer = auth::client_credentials_token(dudezero_config::to_oauth_config(oidc, client_secret),
                                               client);
  if (auto* e = std::get_if<AuthError>(&answer)) {
    return ConfigError::auth("client credentials token exchange failed", std::move(*e));
  }
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  return Credentials{std::move(token.access_token), std::nullopt,
                     dudezero_config::expires_at_from(signed_seconds(token.expires_in))};
}

void DudezeroCredentialProvider::cache_credentials(const std::string& value,
                                                   const Credentials& credentials) {
  std::optional<dudezero_config::UtcInstant> expiry;
  if (credentials.expires_at) expiry = dudezero_config::parse_rfc3339(*credentials.expires_at);
  if (!expiry) {
    expiry = dudezero_config::utc_now();
    expiry->seconds += kCacheLifetime;
  }
  std::lock_guard lock(mutex_);
  cache_ = CachedValue{value, *expiry};
}

std::string DudezeroCredentialProvider::in_context(std::string_view text) const {
  return std::string(text) + " for context '" + context_ + "'";
}

Result<std::string> DudezeroCredentialProvider::get_token() {
  {
    std::optional<std::string> hit;
    {
      std::lock_guard lock(mutex_);
      dudezero_config::UtcInstant soon = dudezero_config::utc_now();
      soon.seconds += kCacheMargin;
      if (cache_ && soon < cache_->expires) hit = cache_->value;
    }
    if (hit) {
      log::debug(kTarget, [&] { return in_context("Using cached dudezero token"); });
      return std::move(*hit);
    }
  }
  for (;;) {
    std::optional<std::string> sent_by_parent;
    Result<std::string> value = from_store(sent_by_parent);
    if (!sent_by_parent) return value;
    if (auto waited = await_parents_save(*sent_by_parent); !waited) return std::move(waited).error();
  }
}

Result<void> DudezeroCredentialProvider::await_parents_save(const std::string& refresh_token) {
  log::debug(kTarget, [&] {
    return in_context("Refresh token was being refreshed when this process was forked; "
                      "waiting for the parent process to save new credentials");
  });
  // Read again in slices: the parent saves what its refresh obtained (or
  // a logout or a login replaces the file); any change is read afresh.
  const WaitEnd end = vorla_base::wait_in_slices(
      [&](vorla_base::WaitClock::duration slice) {
        std::this_thread::sleep_for(slice);
        auto read = dudezero_config::load_credentials_from(store_dir_, context_);
        // A failed read is reported by the next attempt's own read.
        return !read || !*read || is_usable(**read) || (*read)->refresh_token != refresh_token;
      },
      token_wait_deadline(client_));
  if (end == WaitEnd::Done) return {};
  return Error{"The refresh token of context '" + context_ +
               "' was being refreshed by the parent process when this process was forked, "
               "and is not sent again, since the provider may have replaced it; " +
               (end == WaitEnd::Interrupted
                    ? std::string("the wait for the parent's new credentials was interrupted")
                    : std::string("no new credentials were saved within the time limit"))};
}

Result<std::string> DudezeroCredentialProvider::from_store(std::optional<std::string>& sent_by_parent) {
  // Before the read: a refresh of this context by another request that
  // ends after this may have sent the refresh token the read gives.
  ContextRefresh refresh_turn(store_dir_, context_);
  auto first = dudezero_config::load_stored_credentials(store_dir_, context_);
  if (!first) return Error{"Failed to load dudezero credentials: " + first.error().to_string()};
  const Credentials* stored = *first ? &(*first)->credentials : nullptr;
  // New credentials are saved only over the file as it was read, so that
  // one removed meanwhile (a logout) is not made again; they still serve
  // this request, but are not cached then. Gives the header value.
  std::optional<std::string> read_text;
  if (*first) read_text = std::move((*first)->text);
  const auto adopt = [&](const Credentials& fresh, std::string_view save_failure,
                         std::string_view success) {
    auto saved = dudezero_config::save_credentials_over(store_dir_, context_, fresh, read_text);
    if (!saved) {
      log::warn(kTarget, [&] { return std::string(save_failure) + saved.error().to_string(); });
    } else if (!*saved) {
      log::debug(kTarget, [&] {
        return in_context("Credentials file changed or removed meanwhile; new token not saved");
      });
    }
    log::info(kTarget, [&] { return in_context(success); });
    std::string value = bearer(fresh.access_token);
    // A failed save still caches, as before saves were checked.
    if (!saved || *saved) cache_credentials(value, fresh);
    return value;
  };

  if (stored && is_usable(*stored)) {
    log::debug(kTarget, [&] { return in_context("Using fresh dudezero credentials from disk"); });
    std::string value = bearer(stored->access_token);
    cache_credentials(value, *stored);
    return value;
  }

  if (oidc_ && stored && stored->refresh_token) {
    log::debug(kTarget, [&] { return in_context("Refreshing expired token via OIDC"); });
    // One refresh of the context at a time in the process; the others use
    // its outcome rather than send the same refresh token again. A wait for
    // it that ends early counts as a refresh that failed so.
    auto turn = refresh_turn.take(*stored->refresh_token, token_wait_deadline(client_));
    if (auto* parents = std::get_if<ContextRefresh::SentByParent>(&turn)) {
      sent_by_parent = std::move(parents->refresh_token);
      return Error{};
    }
    if (auto* lead = std::get_if<ContextRefresh::Lead>(&turn)) {
      auto renewed = refresh_access_token(*oidc_, client_, lead->refresh_token);
      refresh_turn.finish(renewed ? std::optional<Credentials>(*renewed) : std::nullopt);
      if (renewed) {
        return adopt(*renewed, "Failed to save refreshed credentials to disk: ",
                     "Token refreshed successfully");
      }
    } else if (auto* joined = std::get_if<ContextRefresh::Joined>(&turn);
               joined && joined->renewed) {
      // Saved (or not) by the request that obtained it; not cached here,
      // so that a logout meanwhile is met by the next request.
      log::debug(kTarget, [&] { return in_context("Using token refreshed by another request"); });
      return bearer(joined->renewed->access_token);
    }
    log::warn(kTarget, [&] {
      return "Token refresh failed for context '" + context_ + "', trying fallbacks";
    });
  }

  // Another process may have renewed the file meanwhile.
  if (auto second = dudezero_config::load_credentials_from(store_dir_, context_);
      second && *second && is_usable(**second)) {
    std::string value = bearer((*second)->access_token);
    cache_credentials(value, **second);
    return value;
  }

  if (oidc_ && oidc_->client_secret) {
    log::debug(kTarget, [&] { return in_context("Attempting client_credentials grant"); });
    auto granted = client_credentials_token(*oidc_, client_, *oidc_->client_secret);
    if (granted) {
      return adopt(*granted, "Failed to save credentials to disk: ",
                   "Acquired token via client_credentials");
    }
  }

  if (stored && !stored->access_token.empty()) {
    log::warn(kTarget, [&] {
      return "Using expired token for context '" + context_ + "' \u2014 server may reject it";
    });
    return bearer(stored->access_token);
  }
  return Error{"No dudezero credentials available for context '" + context_ +
               "' and no way to acquire them"};
}

}  // namespace engine_client::auth
