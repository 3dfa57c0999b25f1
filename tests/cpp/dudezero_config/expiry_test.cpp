// RFC 3339 instants, the expiry test of stored credentials, new expiry
// texts and the OAuth settings of a context.
#include <gtest/gtest.h>

#include <limits>

#include "dudezero_config/expiry.hpp"

namespace dudezero_config {
namespace {

namespace chr = std::chrono;

// The tests pin down how expiry times move between RFC 3339 text and instants, and how they decide
// whether stored credentials are expired. Instants built from calendar fields serve as expected
// values and as a fixed "now", so results don't depend on the clock; one test reads the real clock
// to tie those forms to the explicit ones. The last test stands apart and checks how an OidcConfig
// and a separately passed secret become an OAuthConfig.
UtcInstant at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t ns = 0) {
  // The nanoseconds stay in their own part, counted past the whole second: 500'000'000 means half
  // a second.
  return {chr::sys_days(chr::year(y) / mo / d) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s),
          ns};
}

struct ParseCase {
  const char* text;
  std::optional<UtcInstant> expected;
};

TEST(Rfc3339, ReadsDateTimesWithOffsets) {
  // An offset is subtracted to reach UTC: 10:15 at +02:00 is 08:15, and 00:00 at -05:30 is 05:30.
  // Digits past the ninth are cut, not rounded, and second 60 rolls into the next minute, here
  // into the new year. The whole text must match, so a trailing space or a missing offset gives
  // nullopt.
  const ParseCase cases[] = {
      {"2030-01-31T08:15:00+00:00", at(2030, 1, 31, 8, 15, 0)},
      {"2030-01-31T08:15:00Z", at(2030, 1, 31, 8, 15, 0)},
      {"2030-01-31t08:15:00z", at(2030, 1, 31, 8, 15, 0)},
      {"2030-01-31 08:15:00Z", at(2030, 1, 31, 8, 15, 0)},
      {"2030-01-31T10:15:00+02:00", at(2030, 1, 31, 8, 15, 0)},
      {"2030-01-31T00:00:00-05:30", at(2030, 1, 31, 5, 30, 0)},
      {"2030-01-31T08:15:00.5Z", at(2030, 1, 31, 8, 15, 0, 500'000'000)},
      {"2030-01-31T08:15:00.123456789123Z", at(2030, 1, 31, 8, 15, 0, 123'456'789)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
      {"2030-01-31", std::nullopt},
      {"2030-01-31T08:15:00", std::nullopt},
      {"2030-01-31T08:15Z", std::nullopt},
      {"2030-01-31T08:15:00.Z", std::nullopt},
      {"2030-01-31T08:15:00+0200", std::nullopt},
      {"2030-01-31T08:15:00+24:00", std::nullopt},
      {"2030-01-31T08:15:00Z ", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-01-01T24:00:00Z", std::nullopt},
      {"2030-01-01T00:60:00Z", std::nullopt},
      {"+2030-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Rfc3339, WritesPlusZeroOffsetAndTheShortestExactFraction) {
  // The fraction has zero, three, six or nine digits, whichever is the first to hold the value
  // exactly: 100 ms gives .100, while 123.4 ms needs .123400.
  const std::pair<UtcInstant, const char*> cases[] = {
      {at(2030, 1, 31, 8, 15, 0), "2030-01-31T08:15:00+00:00"},
      {at(2030, 1, 31, 8, 15, 0, 123'000'000), "2030-01-31T08:15:00.123+00:00"},
      {at(2030, 1, 31, 8, 15, 0, 100'000'000), "2030-01-31T08:15:00.100+00:00"},
      {at(2030, 1, 31, 8, 15, 0, 123'400'000), "2030-01-31T08:15:00.123400+00:00"},
      {at(2030, 1, 31, 8, 15, 0, 1), "2030-01-31T08:15:00.000000001+00:00"},
      {at(5, 3, 4, 1, 2, 3), "0005-03-04T01:02:03+00:00"},
  };
  for (const auto& [instant, text] : cases) {
    EXPECT_EQ(format_rfc3339(instant), text);
    EXPECT_EQ(parse_rfc3339(text), instant) << text;
  }
}

Credentials expiring(std::optional<std::string> expires_at) {
  return {"token", std::nullopt, std::move(expires_at)};
}

TEST(IsExpired, LessThanThirtyWholeSecondsLeft) {
  const UtcInstant now = at(2030, 1, 1, 12, 0, 0, 250'000'000);
  // The quarter second in now matters: 30.2 - 0.25 leaves 29.95 s, though the seconds fields alone
  // would differ by 30. The year 9999 lies further off than a 64-bit nanosecond count can span
  // (about 292 years).
  const std::pair<const char*, bool> cases[] = {
      {"2030-01-01T12:00:31.25Z", false},  // 31 s
      {"2030-01-01T12:00:30.25Z", false},  // exactly 30 s
      {"2030-01-01T12:00:30.2Z", true},    // 29.95 s rounds to 29
      {"2030-01-01T12:00:29.25Z", true},   // 29 s
      {"2030-01-01T12:00:00Z", true},      // just past
      {"2029-01-01T12:00:00Z", true},      // long past
      {"2030-01-01T14:00:31.25+02:00", false},
      {"2030-01-01T14:00:29.25+02:00", true},
      {"9999-12-31T23:59:59Z", false},
      {"0000-01-01T00:00:00Z", true},
  };
  for (const auto& [text, expired] : cases)
    EXPECT_EQ(is_expired_at(expiring(text), now), expired) << text;
}

TEST(IsExpired, MissingOrUnreadableExpiryIsNotExpired) {
  const UtcInstant now = at(2030, 1, 1, 0, 0, 0);
  // The two 2020 texts lie in the past, yet lack a time or an offset, so they don't parse and
  // count as not expired.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>("2020-01-01"),
        std::optional<std::string>("2020-01-01T00:00:00"), std::optional<std::string>(""),
        std::optional<std::string>("yesterday")})
    EXPECT_FALSE(is_expired_at(expiring(text), now)) << text.value_or("(absent)");
}

TEST(ExpiresAtFrom, AddsSecondsToNowWithAnHourByDefault) {
  const UtcInstant now = at(2030, 1, 31, 8, 15, 0, 123'000'000);
  EXPECT_EQ(expires_at_from_at(3600, now), "2030-01-31T09:15:00.123+00:00");
  EXPECT_EQ(expires_at_from_at(std::nullopt, now), expires_at_from_at(3600, now));
  EXPECT_EQ(expires_at_from_at(0, now), format_rfc3339(now));
  // A negative lifetime is accepted and moves the expiry back, keeping the fraction of now.
  EXPECT_EQ(expires_at_from_at(-60, now), "2030-01-31T08:14:00.123+00:00");
  // Beyond the four-digit years: held at the ends.
  EXPECT_EQ(expires_at_from_at(std::numeric_limits<std::int64_t>::max(), now),
            "9999-12-31T23:59:59+00:00");
  // The held ends are whole seconds, so the .123 of now disappears.
  EXPECT_EQ(expires_at_from_at(std::numeric_limits<std::int64_t>::min(), now),
            "0000-01-01T00:00:00+00:00");
}

TEST(ExpiresAtFrom, ReadsBackAsTheSameInstant) {
  const UtcInstant now = utc_now();
  const std::string text = expires_at_from_at(0, now);
  EXPECT_EQ(parse_rfc3339(text), now) << text;
  // The clock-reading forms agree with the explicit ones.
  EXPECT_TRUE(is_expired(expiring(expires_at_from(0))));
  // The default hour leaves far more than the 30 s limit, so a slow test run doesn't change the
  // answer.
  EXPECT_FALSE(is_expired(expiring(expires_at_from(std::nullopt))));
}

TEST(ToOAuthConfig, DiscoveryOnlyAndTheCallersSecret) {
  OidcConfig oidc;
  oidc.issuer = "https://id.example";
  oidc.client_id = "cli";
  oidc.scopes = std::vector<std::string>{"openid"};
  // This value differs from the one passed below, which shows that the secret comes from the
  // argument alone: with nullopt the result has none.
  oidc.client_secret = "own-secret";

  const OAuthConfig without = to_oauth_config(oidc, std::nullopt);
  EXPECT_EQ(without.client_id, "cli");
  EXPECT_EQ(without.issuer, "https://id.example");
  EXPECT_FALSE(without.token_endpoint.has_value());
  EXPECT_FALSE(without.authorize_endpoint.has_value());
  EXPECT_FALSE(without.client_secret.has_value());
  EXPECT_EQ(without.scopes, oidc.scopes);

  EXPECT_EQ(to_oauth_config(oidc, "given").client_secret, "given");
  // Absent scopes must stay absent instead of turning into an empty list.
  oidc.scopes.reset();
  EXPECT_FALSE(to_oauth_config(oidc, std::nullopt).scopes.has_value());
}

}  // namespace
}  // namespace dudezero_config
