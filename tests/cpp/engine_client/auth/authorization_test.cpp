/*
 * Checks how the authorization value is chosen and how the chosen source is reported. Settings go
 * through build_api_client over a fake transport, and resolve_auth_header then picks from the
 * client's sources and an optional override. The outcome is compared as text, together with the
 * number of requests sent. Further tests read the built client's label, provider pointers, OAuth
 * configuration and creation record.
 */
#include <gtest/gtest.h>

#include "engine_client/api_client.hpp"
#include "engine_client/auth/authorization.hpp"
#include "support/fake_transport.hpp"

namespace engine_client {
namespace {

using testing::FakeTransport;
using testing::json_answer;

constexpr const char* kTokenUrl = "https://idp.test/token";

// Settings without a tool fallback: the static token and the OAuth client id
// decide alone.
VorlaClientConfig settings(std::optional<std::string> token, std::optional<std::string> client_id) {
  VorlaClientConfig c;
  c.url = "https://engine.test";
  c.auth_token = std::move(token);
  c.oauth_client_id = std::move(client_id);
  // With the endpoint named here no discovery is needed, so a row that uses OAuth costs exactly
  // one request.
  c.oauth_token_endpoint = kTokenUrl;
  return c;
}

struct Case {
  const char* name;
  std::optional<std::string> override_value;
  std::optional<std::string> static_token;
  std::optional<std::string> client_id;
  std::string token_answer;  // the token endpoint's body, status 200
  std::string expected;      // the value, "<none>", or the error text
  std::size_t token_requests;
};

std::string outcome(const vorla_base::Result<std::optional<std::string>>& r) {
  if (!r) return r.message();
  return r->value_or("<none>");
}

// The order is override, static token, OAuth. Presence decides, not content: an empty string still
// wins, and an invalid value ends in an error instead of falling through to the next source.
TEST(ResolveAuthHeader, DecisionTable) {
  // Rows that must not reach OAuth get this answer too, so a wrong turn there would show as
  // "Bearer oat" and one request.
  const std::string good = R"({"access_token":"oat","token_type":"Bearer"})";
  const Case cases[] = {
      {"override wins, sent unchanged", "Bearer x", "static", "cli", good, "Bearer x", 0},
      {"override without prefix", "raw", std::nullopt, std::nullopt, good, "raw", 0},
      {"empty override", "", "static", std::nullopt, good, "", 0},
      {"override wins over an invalid static token", "ok", "bad\ntoken", std::nullopt, good, "ok", 0},
      {"invalid override", "a\r\nX-Evil: 1", std::nullopt, std::nullopt, good,
       "Invalid auth token override: failed to parse header value", 0},
      {"static token unchanged", std::nullopt, "Token abc", "cli", good, "Token abc", 0},
      {"empty static token", std::nullopt, "", std::nullopt, good, "", 0},
      {"static token with a line break", std::nullopt, "abc\n", std::nullopt, good,
       "Invalid auth token: failed to parse header value", 0},
      {"OAuth token as bearer", std::nullopt, std::nullopt, "cli", good, "Bearer oat", 1},
      {"OAuth token with a control byte", std::nullopt, std::nullopt, "cli",
       R"({"access_token":"o\u0000t","token_type":"Bearer"})",
       "Invalid OAuth token value: failed to parse header value", 1},
      {"OAuth failure", std::nullopt, std::nullopt, "cli", R"({"token_type":"Bearer"})",
       "OAuth token acquisition failed: Failed fetching token: Failed to parse server response: "
       "missing field `access_token`",
       1},
      {"no source", std::nullopt, std::nullopt, std::nullopt, good, "<none>", 0},
  };
  for (const Case& c : cases) {
    // A new transport per row keeps the count of sent requests from adding up across rows.
    auto fake = std::make_shared<FakeTransport>();
    fake->answer(kTokenUrl, json_answer(200, c.token_answer));
    auto client = build_api_client(settings(c.static_token, c.client_id), fake);
    ASSERT_TRUE(client) << c.name;
    EXPECT_EQ(outcome(resolve_auth_header((*client)->auth_sources(), c.override_value)), c.expected) << c.name;
    EXPECT_EQ(fake->sent().size(), c.token_requests) << c.name;
  }
}

TEST(BuildApiClient, LabelsTheSource) {
  struct LabelCase {
    std::optional<std::string> token;
    std::optional<std::string> client_id;
    std::string_view label;
    bool oauth;
  };
  const LabelCase cases[] = {
      {"t", "cli", "static token", false},
      {"", std::nullopt, "static token", false},
      {std::nullopt, "cli", "OAuth", true},
  };
  for (const LabelCase& c : cases) {
    auto client = build_api_client(settings(c.token, c.client_id), std::make_shared<FakeTransport>());
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->auth_label(), c.label);
    // The first row sets a client id as well, yet the static token wins and no OAuth provider is
    // created.
    EXPECT_EQ((*client)->oauth_provider() != nullptr, c.oauth);
    EXPECT_EQ((*client)->tool_provider(), nullptr);
  }
}

TEST(BuildApiClient, OAuthSettingsCopiedFromTheConfiguration) {
  VorlaClientConfig c = settings(std::nullopt, "cli");
  c.oauth_issuer = "https://iss";
  c.oauth_authorize_endpoint = "https://az";
  c.oauth_client_secret = "sec";
  c.oauth_scopes = std::vector<std::string>{"a"};
  auto client = build_api_client(c, std::make_shared<FakeTransport>());
  ASSERT_TRUE(client);
  // The initializer is positional: client id, issuer, token endpoint, authorize endpoint, secret,
  // scopes. Each value is different, so two swapped fields would fail the comparison.
  const auth::OAuthConfig expected{"cli", "https://iss", kTokenUrl, "https://az", "sec",
                                   std::vector<std::string>{"a"}};
  EXPECT_EQ((*client)->oauth_provider()->config(), expected);
}

TEST(BuildApiClient, CreationRecord) {
  VorlaClientConfig c = settings("t", std::nullopt);
  // The largest 64-bit unsigned value, 2^64 - 1, has to appear in the record digit for digit,
  // without wrapping to a negative number.
  c.timeout_seconds = 18446744073709551615u;
  auto client = build_api_client(c, std::make_shared<FakeTransport>());
  ASSERT_TRUE(client);
  EXPECT_EQ(creation_record(**client),
            "Vorla API client created \u2014 server=https://engine.test, timeout=18446744073709551615s, "
            "auth=static token");
}

}  // namespace
}  // namespace engine_client
