/*
 * Decides whether stored credentials have run out and writes the expiry of new ones. The variants
 * without `now` only read the clock and pass it to their `_at` twins, where the arithmetic depends
 * on nothing but the arguments.
 */
#include "dudezero_config/expiry.hpp"

namespace dudezero_config {

namespace chr = std::chrono;

bool is_expired(const Credentials& credentials) { return is_expired_at(credentials, utc_now()); }

bool is_expired_at(const Credentials& credentials, const UtcInstant& now) {
  if (!credentials.expires_at) return false;
  const auto expiry = parse_rfc3339(*credentials.expires_at);
  if (!expiry) return false;
  // Whole seconds left, rounded toward zero.
  std::int64_t seconds = (expiry->seconds - now.seconds).count();
  // The two differences can disagree in sign. With 100.2 s for the expiry and 70.5 s for now they
  // are 30 and -0.3 s; the step below makes that 29, which is inside the margin, where a bare 30
  // would not be.
  std::int64_t nanos = static_cast<std::int64_t>(expiry->nanoseconds) - now.nanoseconds;
  if (seconds > 0 && nanos < 0) {
    --seconds;
  } else if (seconds < 0 && nanos > 0) {
    ++seconds;
  }
  return seconds < kExpiryMarginSeconds;
}

std::string expires_at_from(std::optional<std::int64_t> expires_in) {
  return expires_at_from_at(expires_in, utc_now());
}

std::string expires_at_from_at(std::optional<std::int64_t> expires_in, const UtcInstant& now) {
  const std::int64_t delta = expires_in.value_or(kDefaultLifetimeSeconds);
  const UtcInstant earliest = earliest_rfc3339_instant();
  const UtcInstant latest = latest_rfc3339_instant();
  // Compared before adding, so that no sum can overflow.
  const std::int64_t room_up = (latest.seconds - now.seconds).count();
  const std::int64_t room_down = (now.seconds - earliest.seconds).count();
  // Equality is clamped too, which drops the fraction of `now`.
  if (delta >= room_up) return format_rfc3339({latest.seconds, 0});
  if (delta <= -room_down) return format_rfc3339(earliest);
  return format_rfc3339({now.seconds + chr::seconds(delta), now.nanoseconds});
}

OAuthConfig to_oauth_config(const OidcConfig& oidc, std::optional<std::string> client_secret) {
  OAuthConfig config;
  config.client_id = oidc.client_id;
  config.issuer = oidc.issuer;
  config.client_secret = std::move(client_secret);
  config.scopes = oidc.scopes;
  return config;
}

}  // namespace dudezero_config
