// The OAuth provider of an API client: client-credentials tokens, cached
// until shortly before they expire. Its lock is held across the token
// request, so concurrent requests of one client wait for a single request
// and then share its token. That wait ends early, as a request would, when
// the thread's interrupt test says yes (http::InterruptCheck) or at the
// deadline of the call it serves (the client's time limit outside a call).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "engine_client/auth/oauth.hpp"
#include "vorla_base/wait.hpp"

namespace engine_client::auth {

class CachedTokenProvider {
 public:
  using Clock = vorla_base::WaitClock;

  // A token is kept for its lifetime less this margin, or for the default
  // lifetime when the answer gives none.
  static constexpr std::chrono::seconds kExpiryMargin{30};
  static constexpr std::chrono::seconds kLifetimeWithoutExpiry{270};

  CachedTokenProvider(OAuthConfig config, http::HttpClient client)
      : config_(std::move(config)), client_(std::move(client)) {}

  // The access token, without prefix. A failed request, or a wait for
  // another thread's request that ended early, leaves the cache as it was.
  AuthResult<std::string> get_token();

  const OAuthConfig& config() const noexcept { return config_; }

 private:
  struct CachedToken {
    std::string access_token;
    Clock::time_point expires;
  };

  // Takes the lock, or tells why the wait for it ended.
  std::optional<AuthError> take_lock(std::unique_lock<std::timed_mutex>& held);

  OAuthConfig config_;
  http::HttpClient client_;
  std::timed_mutex mutex_;
  std::optional<CachedToken> cache_;
};

}  // namespace engine_client::auth
