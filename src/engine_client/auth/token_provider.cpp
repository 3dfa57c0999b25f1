#include "engine_client/auth/token_provider.hpp"

#include <algorithm>

namespace engine_client::auth {

CachedTokenProvider::Clock::time_point instant_after(CachedTokenProvider::Clock::time_point now,
                                                     std::uint64_t seconds) {
  using Clock = CachedTokenProvider::Clock;
  const auto headroom =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (headroom <= 0 || seconds >= static_cast<std::uint64_t>(headroom)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

AuthResult<std::string> CachedTokenProvider::get_token() {
  std::lock_guard lock(mutex_);
  if (cache_ && Clock::now() < cache_->expires) return cache_->access_token;
  auto answer = client_credentials_token(config_, client_);
  if (auto* e = std::get_if<AuthError>(&answer)) return std::move(*e);
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  const std::uint64_t margin = kExpiryMargin.count();
  const std::uint64_t lifetime =
      token.expires_in ? (*token.expires_in > margin ? *token.expires_in - margin : 0)
                       : static_cast<std::uint64_t>(kLifetimeWithoutExpiry.count());
  cache_ = CachedToken{token.access_token, instant_after(Clock::now(), lifetime)};
  return std::move(token.access_token);
}

}  // namespace engine_client::auth
