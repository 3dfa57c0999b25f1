/*
 * Drives single calculations through a client whose transport is a fake, and checks both the
 * request that would leave and the answer the caller gets back. A test first tells the fake how to
 * answer for an address, then calls `send`, which builds a one-node graph and a new client, and
 * then reads the result or the requests the fake recorded. The fixture holds the fake, so it
 * outlives those short-lived clients and can be asked afterwards what was sent. An answer has to
 * be registered before the send that needs it; tests that expect a refusal before sending register
 * none.
 */
#include <gtest/gtest.h>

#include "engine_client/api_client.hpp"
#include "engine_client/calculation.hpp"
#include "support/fake_transport.hpp"
#include "vorla_client/graph/node_list_reader.hpp"

namespace engine_client {
namespace {

using testing::FakeTransport;
namespace json = vorla_client::json;

// The configured url ends in three slashes, yet the request address has a single one after `base`:
// trailing slashes are dropped before the path is joined.
constexpr const char* kAddress = "https://engine.test/base/api/v1/calculate/single";

struct CalculationTest : ::testing::Test {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();

  // The token is configured with its `Bearer ` prefix already in it, and the header check below
  // expects the same text, so no scheme is added on the way.
  std::shared_ptr<VorlaApiClient> client(std::optional<std::string> tenant = std::nullopt) {
    VorlaClientConfig c;
    c.url = "https://engine.test/base///";
    c.auth_token = "Bearer static";
    c.tenant = std::move(tenant);
    auto built = build_api_client(c, fake);
    EXPECT_TRUE(built);
    return *built;
  }

  // The defaulted arguments let a test name only what it varies. The target `t` must match the
  // name of the only node in the list.
  vorla_base::Result<ApiResponse> send(ResponseFormat format, ParamMap params = {},
                                         std::optional<std::string> output = std::nullopt,
                                         RequestOverrides overrides = {},
                                         std::optional<std::string> tenant = std::nullopt) {
    auto nodes = vorla_client::read_node_list(
        R"([{"name":"t","spec":{"type":"Fork","value_nodes":[]}}])");
    // A broken node list comes back as an ordinary error, so the calling test prints the reason
    // instead of using an empty result.
    if (!nodes) return vorla_base::Error{"bad fixture: " + nodes.message()};
    return send_single_calculation(*client(std::move(tenant)), std::move(*nodes), "t", std::move(params),
                                   format, std::move(output), overrides);
  }
};

// Letter case is ignored but blanks are not trimmed: `Csv` is accepted while `json ` with a
// trailing blank is refused. The message repeats the text as given, not lower-cased.
TEST(ResponseFormatText, MatchedLowerCasedInFull) {
  struct Case {
    std::string text;
    std::optional<ResponseFormat> format;
  };
  const Case cases[] = {
      {"json", ResponseFormat::Json}, {"JSON", ResponseFormat::Json}, {"Csv", ResponseFormat::Csv},
      {"TABLE", ResponseFormat::Table}, {"Parquet", ResponseFormat::Parquet},
      {" json", std::nullopt}, {"json ", std::nullopt}, {"xml", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_response_format(c.text);
    if (c.format) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.format);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.message(),
                "Invalid response format: " + c.text + ". Must be one of: json, csv, table, parquet");
    }
  }
}

TEST_F(CalculationTest, RequestOnTheWire) {
  fake->answer(kAddress, testing::json_answer(200, R"({"result":[1,2]})"));
  // Inserted as b, a, B but expected in the body as B, a, b: parameters go out in byte order,
  // where capitals come before small letters. A null parameter is sent as null, not left out.
  ParamMap params;
  params.emplace("b", json::Value(1));
  params.emplace("a", json::Value("x"));
  params.emplace("B", json::Value(nullptr));
  auto answer = send(ResponseFormat::Csv, std::move(params), "out", {}, "tenant-1");
  ASSERT_TRUE(answer) << answer.message();
  const auto sent = fake->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, http::Method::Post);
  EXPECT_EQ(sent[0].url, kAddress);
  // Compared as text rather than as parsed JSON, so the order of the keys and the absence of
  // blanks are part of what is checked.
  EXPECT_EQ(sent[0].body,
            R"({"graph_nodes":[{"name":"t","spec":{"type":"Fork","value_nodes":[]}}],)"
            R"("target_node_name":"t","params":{"B":null,"a":"x","b":1},"output":"out"})");
  // Copied into name and value pairs so that one comparison covers spelling, order and the absence
  // of further headers.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : sent[0].headers) headers.emplace_back(h.name, h.value);
  const std::vector<std::pair<std::string, std::string>> expected{{"Content-Type", "application/json"},
                                                                  {"Authorization", "Bearer static"},
                                                                  {"x-tenant-id", "tenant-1"},
                                                                  {"Accept", "text/csv"}};
  EXPECT_EQ(headers, expected);
}

TEST_F(CalculationTest, OverridesAndNoOutput) {
  fake->answer("http://other/api/v1/calculate/single", testing::json_answer(200, "{}"));
  // The overrides are url, token and timeout, in that order. The token replaces the configured one
  // whole, so `tok` goes out without `Bearer`, and a timeout of 0 is passed on as a value rather
  // than taken as unset.
  auto answer = send(ResponseFormat::Json, {}, std::nullopt, {"http://other", "tok", 0});
  ASSERT_TRUE(answer) << answer.message();
  const auto sent = fake->sent();
  EXPECT_EQ(sent[0].timeout_seconds, 0u);
  EXPECT_EQ(fake->header(0, "Authorization"), "tok");
  // Empty parameters still appear as `{}`, and since the body ends right there, a missing output
  // leaves no `output` key behind.
  EXPECT_TRUE(sent[0].body.ends_with(R"("params":{}})"));
}

TEST_F(CalculationTest, AnswersByFormat) {
  struct Case {
    ResponseFormat format;
    http::Response answer;
    ApiResponse::Kind kind;
    std::string expected;  // compact JSON or the data
  };
  // A JSON object with a `result` key is reduced to that value, even when it is null; `results` or
  // a top-level array leaves the answer whole. The integer 18446744073709551615 must not be
  // rounded through a double. Text is turned into UTF-8: byte E9 under ISO-8859-1 becomes C3 A9,
  // and an invalid FF with no charset named becomes the replacement character EF BF BD. Parquet
  // bytes stay untouched; their length of 6 is given because the string would otherwise end at the
  // zero byte.
  const Case cases[] = {
      {ResponseFormat::Json, {200, "application/json", R"({"result":null,"x":1})"}, ApiResponse::Kind::Json, "null"},
      {ResponseFormat::Json, {200, "application/json", R"({"results":[1]})"}, ApiResponse::Kind::Json, R"({"results":[1]})"},
      {ResponseFormat::Json, {201, "application/json", R"([{"result":1}])"}, ApiResponse::Kind::Json, R"([{"result":1}])"},
      {ResponseFormat::Json, {200, "application/json", "18446744073709551615"}, ApiResponse::Kind::Json, "18446744073709551615"},
      {ResponseFormat::Table, {200, "text/plain", "a | b\n"}, ApiResponse::Kind::Text, "a | b\n"},
      {ResponseFormat::Csv, {200, "text/csv; charset=ISO-8859-1", "caf\xe9"}, ApiResponse::Kind::Text, "caf\xc3\xa9"},
      {ResponseFormat::Csv, {200, "text/csv", "bad\xff"}, ApiResponse::Kind::Text, "bad\xef\xbf\xbd"},
      {ResponseFormat::Csv, {200, "text/csv", ""}, ApiResponse::Kind::Text, ""},
      {ResponseFormat::Parquet, {200, "application/parquet", std::string("PAR1\0\xff", 6)}, ApiResponse::Kind::Bytes,
       std::string("PAR1\0\xff", 6)},
  };
  for (const Case& c : cases) {
    fake->answer(kAddress, c.answer);
    auto answer = send(c.format);
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_EQ(answer->kind, c.kind);
    // JSON answers are checked through their compact text, while text and bytes are both found in
    // `data`.
    EXPECT_EQ(c.kind == ApiResponse::Kind::Json ? json::to_compact_text(answer->json()) : answer->data, c.expected);
  }
}

TEST_F(CalculationTest, Failures) {
  struct Case {
    http::Response answer;
    ResponseFormat format;
    std::string error;
  };
  const Case cases[] = {
      {{404, "text/plain", "no such graph"}, ResponseFormat::Json,
       "API request failed with status 404 Not Found: no such graph"},
      {{500, std::nullopt, ""}, ResponseFormat::Csv, "API request failed with status 500 Internal Server Error: "},
      {{200, "application/json", ""}, ResponseFormat::Json, "Failed to parse JSON response: "},
  };
  for (const Case& c : cases) {
    fake->answer(kAddress, c.answer);
    auto answer = send(c.format);
    ASSERT_FALSE(answer);
    // Only the start is compared, because the JSON parser's own wording follows the prefix in the
    // empty-body case.
    EXPECT_TRUE(answer.message().starts_with(c.error)) << answer.message();
  }
  // Here no response exists at all, so the transport's text is passed on behind `Request failed: `
  // with no status.
  fake->fail(kAddress, "error trying to connect for url (x)");
  auto failed = send(ResponseFormat::Json);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "Request failed: error trying to connect for url (x)");
}

TEST_F(CalculationTest, BodyFailingAfterTheStatus) {
  const std::string failure = "error reading response body: cut short for url (x)";
  struct Case {
    int status;
    ResponseFormat format;
    std::string error;
  };
  // With a success status, 206 included, the read failure is reported with a prefix chosen by
  // format. With an error status the status matters more: the message keeps it and puts `Unknown
  // error` where the body would have been.
  const Case cases[] = {
      {200, ResponseFormat::Json, "Failed to parse JSON response: " + failure},
      {206, ResponseFormat::Csv, "Failed to read response text: " + failure},
      {200, ResponseFormat::Table, "Failed to read response text: " + failure},
      {200, ResponseFormat::Parquet, "Failed to read response bytes: " + failure},
      {500, ResponseFormat::Parquet, "API request failed with status 500 Internal Server Error: Unknown error"},
      {404, ResponseFormat::Json, "API request failed with status 404 Not Found: Unknown error"},
  };
  // The partial body `{}` is valid JSON, so the first case would succeed if the bytes that did
  // arrive were used.
  for (const Case& c : cases) {
    // What arrived before the failure is not the body.
    fake->answer(kAddress, {c.status, "text/plain", "{}", failure});
    auto answer = send(c.format);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.message(), c.error);
  }
}

TEST_F(CalculationTest, ErrorBodiesCutBeforeTheFirstCharacterPastTheLimit) {
  constexpr std::size_t kLimit = 8192;
  const std::string a(kLimit, 'a');
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string shown;
  };
  // The limit counts bytes of the decoded text, and a character that would cross it is dropped
  // whole. In the second case 8190 + 2 bytes fit exactly. In the next three a character of 2, 3 or
  // 4 bytes would end at byte 8193, so the text stops before it, at 8191, 8190 or 8189. Each of
  // those bodies is 16385 bytes long, which is 2 * 8192 + 1.
  const Case cases[] = {
      {a, "text/plain", a},  // at the limit: whole, no note
      {a.substr(2) + "\xc3\xa9", "text/plain", a.substr(2) + "\xc3\xa9"},
      {a.substr(1) + "\xc3\xa9" + a, "text/plain",
       a.substr(1) + "\xe2\x80\xa6 (" + std::to_string(2 * kLimit + 1) + " bytes in all)"},
      {a.substr(2) + "\xe2\x82\xac" + a, std::nullopt,
       a.substr(2) + "\xe2\x80\xa6 (" + std::to_string(2 * kLimit + 1) + " bytes in all)"},
      {a.substr(3) + "\xf0\x9f\x98\x80" + a, std::nullopt,
       a.substr(3) + "\xe2\x80\xa6 (" + std::to_string(2 * kLimit + 1) + " bytes in all)"},
      // Two bytes of text for every byte received.
      {std::string(kLimit, '\xe9'), "text/plain; charset=ISO-8859-1",
       [] {
         std::string e;
         // The 8192 bytes received decode to 16384, of which 4096 two-byte characters fill the
         // limit exactly. The note still gives 8192, the size as received.
         for (std::size_t i = 0; i < kLimit / 2; ++i) e += "\xc3\xa9";
         return e;
       }() + "\xe2\x80\xa6 (8192 bytes in all)"},
  };
  for (const Case& c : cases) {
    fake->answer(kAddress, {503, c.content_type, c.body});
    auto answer = send(ResponseFormat::Csv);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.message(), "API request failed with status 503 Service Unavailable: " + c.shown);
  }
}

TEST_F(CalculationTest, InvalidTenantSendsNothing) {
  // A line break cannot stand in a header value. The client is still built with such a tenant; the
  // error appears on sending and names the address.
  auto answer = send(ResponseFormat::Json, {}, std::nullopt, {}, "bad\ntenant");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), std::string("Request failed: builder error: failed to parse header value for url (") +
                                  kAddress + ")");
  EXPECT_TRUE(fake->sent().empty());
}

TEST_F(CalculationTest, AuthorizationFailureComesFirst) {
  // A bad token override has a message of its own, without `Request failed` or an address, and
  // also stops the call before the transport is used.
  auto answer = send(ResponseFormat::Json, {}, std::nullopt, {std::nullopt, "bad\r\n", std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "Invalid auth token override: failed to parse header value");
  EXPECT_TRUE(fake->sent().empty());
}

}  // namespace
}  // namespace engine_client
