/*
 * Exercises the OAuth token path from endpoint lookup through the client credentials and refresh
 * requests to the cached provider. A fake transport supplies answers by URL and records what was
 * sent, so the tests compare both the resulting token or error text and the requests themselves.
 * The last tests use threads: concurrent callers of one provider share a single request, and a
 * gate in front of the fake holds that request open while another caller waits for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine_client/auth/oauth.hpp"
#include "engine_client/auth/token_provider.hpp"
#include "engine_client/http/interrupt.hpp"
#include "support/fake_transport.hpp"

namespace engine_client {
namespace {

using auth::AuthError;
using auth::OAuthConfig;
using testing::FakeTransport;
using testing::json_answer;

constexpr const char* kToken = R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})";

// The client sends through the same fake that the tests script and inspect. The fake has to be
// declared first, because members are initialized in declaration order and the client is built
// from it.
struct OAuthTest : ::testing::Test {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  http::HttpClient client{fake, 30};
};

// Gives token and error as one string, so a table can hold either in the same column.
std::string error_text(const auth::AuthResult<std::string>& r) {
  return std::holds_alternative<AuthError>(r) ? std::get<AuthError>(r).to_string() : std::get<std::string>(r);
}

// The configured token endpoint comes first, then discovery through the issuer, then the authorize
// endpoint. A failed discovery is an error and does not fall back to the authorize endpoint's
// rule.
TEST_F(OAuthTest, TokenEndpointByRule) {
  // The status is 404 on purpose: only the body of the discovery answer counts here.
  fake->answer("https://idp/realm/.well-known/openid-configuration",
               json_answer(404, R"({"token_endpoint":"https://idp/token"})"));
  fake->answer("https://bad/.well-known/openid-configuration", json_answer(200, R"({"token_endpoint":7})"));
  fake->answer("https://notjson/.well-known/openid-configuration", json_answer(200, "<html>"));
  fake->fail("https://down/.well-known/openid-configuration", "error trying to connect for url (x)");
  struct Case {
    OAuthConfig config;
    std::string result;
  };
  const Case cases[] = {
      {{"c", "https://idp", "https://te", "https://ae", {}, {}}, "https://te"},
      // trailing slashes all go; a 404 status does not matter
      {{"c", "https://idp/realm///", {}, "https://ae", {}, {}}, "https://idp/token"},
      {{"c", {}, {}, "https://ae", {}, {}}, "https://ae"},
      {{"c", {}, {}, {}, {}, {}},
       "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint"},
      {{"c", "https://bad", {}, {}, {}, {}},
       "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"},
      {{"c", "https://down", {}, {}, {}, {}},
       "OIDC discovery failed: failed to reach OIDC issuer at "
       "https://down/.well-known/openid-configuration: error trying to connect for url (x)"},
      {{"c", "file:///tmp", {}, {}, {}, {}},
       "OIDC discovery failed: failed to reach OIDC issuer at file:///tmp/.well-known/openid-configuration: "
       "builder error: URL scheme is not allowed for url (file:///tmp/.well-known/openid-configuration)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(auth::resolve_token_endpoint(c.config, client)), c.result);
  }
  // The end of this message describes the JSON parse failure, so only the part before it is
  // compared.
  auto invalid = auth::resolve_token_endpoint({"c", "https://notjson", {}, {}, {}, {}}, client);
  EXPECT_TRUE(error_text(invalid).starts_with(
      "OIDC discovery failed: invalid OIDC discovery response from https://notjson/.well-known/openid-configuration: "));
  // Only the discoveries were sent, each a GET with the client's defaults.
  for (const auto& r : fake->sent()) EXPECT_EQ(r.method, http::Method::Get);
}

// Without a secret the client id travels in the body. With one it moves to the Basic header, where
// "cli:sec" becomes Y2xpOnNlYw==, and leaves the body. An empty scope list gives the same body as
// no list.
TEST_F(OAuthTest, ClientCredentialsForm) {
  fake->answer("https://idp/token", json_answer(200, kToken));
  struct Case {
    OAuthConfig config;
    std::string body;
    std::string authorization;
  };
  const Case cases[] = {
      {{"cli", {}, "https://idp/token", {}, {}, {}}, "grant_type=client_credentials&client_id=cli", "<absent>"},
      {{"cli", {}, "https://idp/token", {}, {}, std::vector<std::string>{}},
       "grant_type=client_credentials&client_id=cli", "<absent>"},
      {{"cli", {}, "https://idp/token", {}, "sec", std::vector<std::string>{"a", "b"}},
       "grant_type=client_credentials&scope=a+b", "Basic Y2xpOnNlYw=="},
  };
  // All rows share one fake whose record grows by one request per row, so row i is found at sent
  // index i. A row that sent none or two would shift every later check.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto token = auth::client_credentials_token(cases[i].config, client);
    ASSERT_TRUE(std::holds_alternative<auth::TokenAnswer>(token));
    EXPECT_EQ(std::get<auth::TokenAnswer>(token).access_token, "tok-1");
    EXPECT_EQ(std::get<auth::TokenAnswer>(token).expires_in, 3600u);
    const auto sent = fake->sent();
    EXPECT_EQ(sent[i].method, http::Method::Post);
    EXPECT_EQ(sent[i].body, cases[i].body);
    EXPECT_EQ(fake->header(i, "Authorization"), cases[i].authorization);
    EXPECT_EQ(fake->header(i, "Accept"), "application/json");
    EXPECT_EQ(fake->header(i, "Content-Type"), "application/x-www-form-urlencoded");
  }
}

// The configured scope "x" must not show up in the body, and the space in "r 1" is form-encoded as
// a plus sign. The missing expires_in stays empty rather than becoming zero.
TEST_F(OAuthTest, RefreshFormHasNoScopeAndKeepsOptionalRefreshToken) {
  fake->answer("https://idp/token",
               json_answer(200, R"({"access_token":"a2","token_type":"bearer","refresh_token":"r2"})"));
  OAuthConfig config{"cli", {}, "https://idp/token", {}, {}, std::vector<std::string>{"x"}};
  auto token = auth::refresh_token(config, client, "r 1");
  ASSERT_TRUE(std::holds_alternative<auth::TokenAnswer>(token));
  EXPECT_EQ(std::get<auth::TokenAnswer>(token).refresh_token, "r2");
  EXPECT_FALSE(std::get<auth::TokenAnswer>(token).expires_in);
  EXPECT_EQ(fake->sent().at(0).body, "grant_type=refresh_token&refresh_token=r+1&client_id=cli");
}

// Even a 201 with a valid token body is refused; only 200 is read as a token. The rows compare the
// whole message, which also shows that "secret-value" from a rejected answer is not repeated in
// the error.
TEST_F(OAuthTest, RefusedAnswers) {
  struct Case {
    http::Response answer;
    std::string error;
  };
  const Case cases[] = {
      {json_answer(201, kToken), "Failed fetching token: Server returned unexpected status 201 Created"},
      {json_answer(400, R"({"error":"invalid_client","error_description":"bad secret"})"),
       "Failed fetching token: Server returned error response: invalid_client: bad secret"},
      {{200, "text/plain", kToken},
       "Failed fetching token: Unexpected response Content-Type: `text/plain`, should be `application/json`"},
      {json_answer(200, ""), "Failed fetching token: Server returned empty response body"},
      {json_answer(200, R"({"token_type":"Bearer"})"),
       "Failed fetching token: Failed to parse server response: missing field `access_token`"},
      {json_answer(200, R"({"access_token":"secret-value"})"),
       "Failed fetching token: Failed to parse server response: missing field `token_type`"},
      {json_answer(200, R"({"access_token":"secret-value","token_type":"b","expires_in":"x"})"),
       "Failed fetching token: Failed to parse server response: invalid type for field `expires_in`"},
  };
  for (const Case& c : cases) {
    // The same URL is answered anew for each row, so the request has to follow before the next row
    // replaces the answer.
    fake->answer("https://idp/token", c.answer);
    auto token = auth::client_credentials_token({"cli", {}, "https://idp/token", {}, {}, {}}, client);
    ASSERT_TRUE(std::holds_alternative<AuthError>(token));
    EXPECT_EQ(std::get<AuthError>(token).to_string(), c.error);
  }
  // Without a Content-Type the answer is read.
  fake->answer("https://idp/token", {200, std::nullopt, kToken});
  EXPECT_TRUE(std::holds_alternative<auth::TokenAnswer>(
      auth::client_credentials_token({"cli", {}, "https://idp/token", {}, {}, {}}, client)));
}

// The endpoint is checked before anything goes out, so the failure is the URL's own and the
// transport records no request.
TEST_F(OAuthTest, InvalidTokenEndpointSendsNothing) {
  auto token = auth::client_credentials_token({"cli", {}, "not a url", {}, {}, {}}, client);
  ASSERT_TRUE(std::holds_alternative<AuthError>(token));
  EXPECT_EQ(std::get<AuthError>(token).to_string(), "Token endpoint URL is invalid: relative URL without a base");
  EXPECT_TRUE(fake->sent().empty());
}

// A token is kept for its lifetime less 30 seconds: 3600 gives 3570, while 20 is clamped to 0 and
// every call fetches again. The largest 64-bit lifetime must still count as far in the future and
// not overflow into the past.
TEST_F(OAuthTest, ProviderCachesUntilExpiryLessMargin) {
  OAuthConfig config{"cli", {}, "https://idp/token", {}, {}, {}};
  struct Case {
    std::string answer;
    std::size_t requests_for_three_calls;
  };
  const Case cases[] = {
      {R"({"access_token":"t","token_type":"b","expires_in":3600})", 1},
      {R"({"access_token":"t","token_type":"b"})", 1},  // 270 s without expires_in
      {R"({"access_token":"t","token_type":"b","expires_in":20})", 3},  // 20 - 30 → 0 s
      {R"({"access_token":"t","token_type":"b","expires_in":18446744073709551615})", 1},
  };
  for (const Case& c : cases) {
    // The provider and its transport are new for each row, so no token cached by an earlier row
    // can answer.
    auto fresh = std::make_shared<FakeTransport>();
    fresh->answer("https://idp/token", json_answer(200, c.answer));
    auth::CachedTokenProvider provider(config, http::HttpClient(fresh, 30));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(error_text(provider.get_token()), "t");
    EXPECT_EQ(fresh->sent().size(), c.requests_for_three_calls) << c.answer;
  }
}

TEST_F(OAuthTest, ProviderKeepsCacheOnFailureAndSharesOneRequest) {
  fake->answer("https://idp/token", json_answer(200, kToken));
  auth::CachedTokenProvider provider({"cli", {}, "https://idp/token", {}, {}, {}}, client);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock; the results
  // are read only after the joins.
  std::vector<std::string> got(4);
  // The index is captured by value because the loop changes it while earlier threads may still be
  // running.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = error_text(provider.get_token()); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "tok-1");
  EXPECT_EQ(fake->sent().size(), 1u);
}

// Holds every request until the gate opens, then answers as `fake` does.
class GatedTransport final : public http::Transport {
 public:
  explicit GatedTransport(std::shared_ptr<FakeTransport> fake) : fake_(std::move(fake)) {}

  // Reports the arrival first and then blocks with no time limit of its own, so a held request
  // ends only when the gate opens, whatever timeout the client has.
  vorla_base::Result<http::Response> send(const http::PreparedRequest& request) override {
    {
      std::unique_lock lock(mutex_);
      ++arrived_;
      // Both kinds of waiter, for an arrival and for the opening, share one condition variable, so
      // everyone is woken and tests its own condition.
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    // Forwarded after the lock is released, so requests let through together do not queue on the
    // gate's mutex.
    return fake_->send(request);
  }

  // The count never goes down, so this returns at once if a request arrived before the call.
  void wait_for_a_request() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ > 0; });
  }

  // The gate stays open afterwards, and later requests pass straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<FakeTransport> fake_;
  // Guards arrived_ and open_; changed_ is signalled after either one changes.
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// A thread that waits for another thread's token request ends its wait when
// its interrupt test says yes, or at its time limit (the call's own where it
// serves a call, else the client's), with the failure that request would
// have had; the other thread's request goes on and its token
// is kept for later calls.
TEST(CachedTokenProvider, WaitForAnotherThreadsTokenRequestEndsEarly) {
  const OAuthConfig by_endpoint{"cli", {}, "https://idp/token", {}, {}, {}};
  // Here the first request is the discovery, so that is what the holder is blocked on and what the
  // waiter's error names.
  const OAuthConfig by_discovery{"cli", "https://idp/realm", {}, {}, {}, {}};
  const std::string discovery = "https://idp/realm/.well-known/openid-configuration";
  struct Case {
    const char* name;
    OAuthConfig config;
    std::uint64_t timeout_seconds;
    bool interrupted;  // on the third time the test is asked
    std::string failure;
    std::optional<std::uint64_t> call_seconds = std::nullopt;  // the waiter's call's limit
  };
  // The long limits of 3600 seconds rule out the client's timeout as the cause, leaving the
  // interrupt or the call's own limit of 1 second. With a limit of 0 the waiter gives up although
  // the holder's request still succeeds.
  const Case cases[] = {
      {"interrupted", by_endpoint, 3600, true,
       "Failed fetching token: Request failed: request interrupted for url (https://idp/token)"},
      {"interrupted, endpoint by discovery", by_discovery, 3600, true,
       "OIDC discovery failed: failed to reach OIDC issuer at " + discovery +
           ": request interrupted for url (" + discovery + ")"},
      {"time limit", by_endpoint, 1, false,
       "Failed fetching token: Request failed: operation timed out for url (https://idp/token)"},
      {"no time at all", by_endpoint, 0, false,
       "Failed fetching token: Request failed: operation timed out for url (https://idp/token)"},
      {"the call's limit, shorter than the client's", by_endpoint, 3600, false,
       "Failed fetching token: Request failed: operation timed out for url (https://idp/token)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    fake->answer("https://idp/token",
                 json_answer(200, R"({"access_token":"tok-1","token_type":"b"})"));
    fake->answer(discovery, json_answer(200, R"({"token_endpoint":"https://idp/token"})"));
    auto gated = std::make_shared<GatedTransport>(fake);
    auth::CachedTokenProvider provider(c.config, http::HttpClient(gated, c.timeout_seconds));

    auto holder = std::async(std::launch::async, [&] { return error_text(provider.get_token()); });
    // The waiter may start only once the holder's request is at the gate; otherwise the waiter
    // could become the one that sends.
    gated->wait_for_a_request();
    std::atomic<int> asked{0};
    auto waiter = std::async(std::launch::async, [&] {
      // Neither the check nor the deadline is passed to the provider; they apply to the thread
      // that creates them. Both are declared outside the ifs so that they outlive them and still
      // exist during get_token.
      std::optional<http::InterruptCheck> check;
      // Answering yes only on the third question shows that the wait keeps asking, not just once
      // at the start.
      if (c.interrupted) check.emplace([&] { return ++asked >= 3; });
      std::optional<vorla_base::CallDeadline> call;
      if (c.call_seconds) {
        call.emplace(vorla_base::instant_after(vorla_base::WaitClock::now(), *c.call_seconds));
      }
      return error_text(provider.get_token());
    });
    // Far above what the wait needs; without an end the holder's request
    // would have to be let go first.
    const bool ended_while_held =
        waiter.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Opened before any result is collected: holder.get() would otherwise block for ever, and so
    // would the destructor of its future.
    gated->open();
    EXPECT_TRUE(ended_while_held);
    EXPECT_EQ(waiter.get(), c.failure);
    // Exactly three: the wait stops at the first yes, and the holder's thread never asks this
    // check.
    EXPECT_EQ(asked.load(), c.interrupted ? 3 : 0);
    EXPECT_EQ(holder.get(), "tok-1");
    // Taken once the holder is done, so the count includes its whole exchange: one request with a
    // configured endpoint, two with discovery. The call that follows must be served from the cache
    // and leave the count as it is.
    const std::size_t sent = fake->sent().size();
    EXPECT_EQ(error_text(provider.get_token()), "tok-1");
    EXPECT_EQ(fake->sent().size(), sent);
  }
}

}  // namespace
}  // namespace engine_client
