/*
 * Serves one client's access token from a cache and requests a new one when it has expired, with a
 * timed mutex guarding both steps.
 */
#include "engine_client/auth/token_provider.hpp"

#include "vorla_base/wait.hpp"

namespace engine_client::auth {

// Expects `held` unlocked; nullopt means it is now locked, an error that it is not.
std::optional<AuthError> CachedTokenProvider::take_lock(std::unique_lock<std::timed_mutex>& held) {
  if (held.try_lock()) return std::nullopt;
  // Another thread's token request holds it: waited for as every wait of
  // ours is, within the limit of the call this thread serves.
  switch (
      vorla_base::wait_in_slices([&](Clock::duration slice) { return held.try_lock_for(slice); },
                                 token_wait_deadline(client_))) {
    case vorla_base::WaitEnd::Done:
      return std::nullopt;
    case vorla_base::WaitEnd::Interrupted:
      return unanswered_token_request(config_, http::kInterrupted);
    case vorla_base::WaitEnd::TimedOut:
      break;
  }
  return unanswered_token_request(config_, http::kTimedOut);
}

AuthResult<std::string> CachedTokenProvider::get_token() {
  std::unique_lock held(mutex_, std::defer_lock);
  if (auto stopped = take_lock(held)) return std::move(*stopped);
  // Tested under the lock, so a thread that waited finds the token just fetched.
  if (cache_ && Clock::now() < cache_->expires) return cache_->access_token;
  auto answer = client_credentials_token(config_, client_);
  if (auto* e = std::get_if<AuthError>(&answer)) return std::move(*e);
  TokenAnswer& token = std::get<TokenAnswer>(answer);
  const std::uint64_t margin = kExpiryMargin.count();
  // 3600 seconds become 3570; 30 or fewer become 0 instead of wrapping, so the next call requests
  // again.
  const std::uint64_t lifetime =
      token.expires_in ? (*token.expires_in > margin ? *token.expires_in - margin : 0)
                       : static_cast<std::uint64_t>(kLifetimeWithoutExpiry.count());
  // Copies the token before the return moves it out.
  cache_ = CachedToken{token.access_token, vorla_base::instant_after(Clock::now(), lifetime)};
  return std::move(token.access_token);
}

}  // namespace engine_client::auth
