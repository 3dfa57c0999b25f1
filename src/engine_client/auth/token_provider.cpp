#include "engine_client/auth/token_provider.hpp"

#include <algorithm>

#include "engine_client/http/interrupt.hpp"

namespace engine_client::auth {

CachedTokenProvider::Clock::time_point instant_after(CachedTokenProvider::Clock::time_point now,
                                                     std::uint64_t seconds) {
  using Clock = CachedTokenProvider::Clock;
  const auto headroom =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (headroom <= 0 || seconds >= static_cast<std::uint64_t>(headroom)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

std::optional<AuthError> CachedTokenProvider::take_lock(std::unique_lock<std::timed_mutex>& held) {
  if (held.try_lock()) return std::nullopt;
  // Another thread's token request holds it: waited for in slices, with
  // the interrupt test asked between them, as the transport does.
  const Clock::time_point deadline = instant_after(Clock::now(), client_.timeout_seconds());
  for (;;) {
    if (http::InterruptCheck::interrupted()) {
      return unanswered_token_request(config_, http::kInterrupted);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return unanswered_token_request(config_, http::kTimedOut);
    const Clock::duration slice = std::chrono::milliseconds(http::kInterruptTestMs);
    if (held.try_lock_for(std::min(slice, deadline - now))) return std::nullopt;
  }
}

AuthResult<std::string> CachedTokenProvider::get_token() {
  std::unique_lock held(mutex_, std::defer_lock);
  if (auto stopped = take_lock(held)) return std::move(*stopped);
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
