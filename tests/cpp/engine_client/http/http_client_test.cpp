// The HTTP client's checks before anything is sent (header values, the
// address) and what it adds to and reports of a request.
#include "engine_client/http/http_client.hpp"

#include <gtest/gtest.h>

#include "engine_client/http/header_value.hpp"
#include "engine_client/http/url_check.hpp"
#include "support/fake_transport.hpp"

namespace engine_client {
namespace {

using namespace std::string_literals;

TEST(HeaderValue, RefusesControlBytesExceptTab) {
  struct Case {
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Bearer abc.def", true},
      {"tab\there", true},
      {"caf\xc3\xa9 \xff\x80", true},
      {"line\nbreak", false},
      {"carriage\rreturn", false},
      {"nul\0byte"s, false},
      {"bell\x07", false},
      {"delete\x7f", false},
      {"\x1f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::is_valid_header_value(c.value), c.valid) << c.value;
  }
}

TEST(UrlCheck, OnlyAbsoluteHttpAndHttps) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", ""},
      {"HTTPS://engine.example", ""},
      {"https://user:pw@engine.example:443/path?q#f", ""},
      {"https://[::1]:8443/", ""},
      {"engine.example/path", "relative URL without a base"},
      {"/api/v1", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://:443/path", "empty host"},
      {"file:///etc/passwd", "URL scheme is not allowed"},
      {"ftp://host/file", "URL scheme is not allowed"},
      {"gopher://host:70/", "URL scheme is not allowed"},
  };
  for (const Case& c : cases) {
    auto checked = http::check_http_url(c.url);
    EXPECT_EQ(checked ? "" : checked.message(), c.error) << c.url;
  }
}

TEST(HttpClient, AddsDefaultsUnlessTheRequestSetsThem) {
  auto fake = std::make_shared<testing::FakeTransport>();
  http::HttpClient client(fake, 120);
  (void)client.send({http::Method::Get, "http://h/a", {}, {}, {}});
  (void)client.send({http::Method::Post,
                     "http://h/b",
                     {{"accept", "text/csv"}, {"Content-Type", "x/y"}},
                     "b",
                     0});
  auto sent = fake->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(fake->header(0, "Content-Type"), "application/json");
  EXPECT_EQ(fake->header(0, "Accept"), "*/*");
  EXPECT_EQ(sent[0].timeout_seconds, 120u);
  ASSERT_EQ(sent[1].headers.size(), 2u);
  EXPECT_EQ(fake->header(1, "accept"), "text/csv");
  EXPECT_EQ(fake->header(1, "Content-Type"), "x/y");
  EXPECT_EQ(sent[1].timeout_seconds, 0u);  // an override of zero stays zero
}

// A request of a call gets what is left of the call's limit, whatever its
// own; outside a call, its own.
TEST(HttpClient, ARequestOfACallEndsAtTheCallsDeadline) {
  using std::chrono::milliseconds;
  using vorla_base::WaitClock;
  auto fake = std::make_shared<testing::FakeTransport>();
  http::HttpClient client(fake, 120);
  const WaitClock::time_point start = WaitClock::now();
  (void)client.send({http::Method::Get, "http://h/outside", {}, {}, {}});
  {
    const vorla_base::CallDeadline call(start + milliseconds(1500));
    (void)client.send({http::Method::Get, "http://h/a", {}, {}, {}});
    (void)client.send({http::Method::Post, "http://h/b", {}, "b", 1});
  }
  const auto sent = fake->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].deadline, std::nullopt);
  EXPECT_EQ(sent[1].deadline, start + milliseconds(1500));
  struct Case {
    const char* name;
    const http::PreparedRequest& request;
    WaitClock::time_point now;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {"outside a call", sent[0], start, 120'000},
      {"the call's limit is shorter", sent[1], start, 1500},
      {"part of it is gone", sent[1], start + milliseconds(1400), 100},
      {"less than a millisecond is one", sent[1],
       start + milliseconds(1500) - std::chrono::microseconds(1), 1},
      {"it has passed", sent[1], start + milliseconds(1500), 0},
      {"it has long passed", sent[1], start + std::chrono::seconds(60), 0},
      {"the request's own limit is shorter", sent[2], start, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::time_left_ms(c.request, c.now), c.ms) << c.name;
  }
}

TEST(HttpClient, RefusedRequestsReachNoTransport) {
  auto fake = std::make_shared<testing::FakeTransport>();
  http::HttpClient client(fake, 5);
  struct Case {
    http::Request request;
    std::string error;
  };
  const Case cases[] = {
      {{http::Method::Get, "file:///etc/passwd", {}, {}, {}},
       "builder error: URL scheme is not allowed for url (file:///etc/passwd)"},
      {{http::Method::Post, "http://h/x", {{"x-tenant-id", "a\r\nX-Injected: 1"}}, {}, {}},
       "builder error: failed to parse header value for url (http://h/x)"},
      {{http::Method::Post, "http://h/x", {{"Bad Name", "v"}}, {}, {}},
       "builder error: invalid HTTP header name for url (http://h/x)"},
      {{http::Method::Get, "relative/path", {}, {}, {}},
       "builder error: relative URL without a base for url (relative/path)"},
  };
  for (const Case& c : cases) {
    auto answer = client.send(c.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.message(), c.error);
  }
  EXPECT_TRUE(fake->sent().empty());
}

// The transport gets the serialization of the parsed address, and the form
// that failure texts show: the address as sent, the password hidden.
TEST(HttpClient, SendsTheParsedAddress) {
  auto fake = std::make_shared<testing::FakeTransport>();
  http::HttpClient client(fake, 5);
  struct Case {
    std::string written;
    std::string sent;
    std::string shown;
  };
  const Case cases[] = {
      {"http://h/my path/x", "http://h/my%20path/x", "http://h/my%20path/x"},
      {" \t\x01HTTP://H\n:8080\\a\r\\b\0/c\x1F "s, "http://h:8080/a/b%00/c",
       "http://h:8080/a/b%00/c"},
      {"http://other.invalid\0@127.0.0.1:8080/"s, "http://other.invalid%00@127.0.0.1:8080/",
       "http://other.invalid%00@127.0.0.1:8080/"},
      {"https://u:p w@h/a/../b", "https://u:p%20w@h/b", "https://u:***@h/b"},
  };
  for (const Case& c : cases) (void)client.send({http::Method::Get, c.written, {}, {}, {}});
  const auto sent = fake->sent();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].url, cases[i].sent) << cases[i].written;
    EXPECT_EQ(sent[i].shown_url, cases[i].shown) << cases[i].written;
  }
}

TEST(HttpClient, FailureTextsHideThePassword) {
  auto fake = std::make_shared<testing::FakeTransport>();
  http::HttpClient client(fake, 5);
  const std::string secret = "pw-S3CRET";
  const std::string cases[] = {
      "ftp://u:" + secret + "@h/x",
      "http://u:" + secret + "@bad host/\r\n",
      "http://u:" + secret + "@:80/",
  };
  for (const std::string& url : cases) {
    auto answer = client.send({http::Method::Get, url, {}, {}, {}});
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.message().find(secret), std::string::npos) << answer.message();
    EXPECT_NE(answer.message().find("u:***@"), std::string::npos) << answer.message();
    EXPECT_EQ(answer.message().find_first_of("\r\n"), std::string::npos) << answer.message();
  }
  auto header =
      client.send({http::Method::Get, "http://u:" + secret + "@h/", {{"Bad Name", "v"}}, {}, {}});
  EXPECT_EQ(header.message(), "builder error: invalid HTTP header name for url (http://u:***@h/)");
  EXPECT_EQ(http::shown_address("http://u:" + secret + "@h/a b"), "http://u:***@h/a%20b");
  EXPECT_EQ(http::shown_address("http://u:" + secret + "@h h/a b\n"), "http://u:***@h h/a b%0A");
  // A password read as a default port, or an empty one, is dropped from
  // what is sent with the ':' before it: the text as typed is shown, all
  // from that ':' to the last '@' hidden, also where a later ':' follows.
  for (const std::string written : {"http://alice:80/", "http://alice:080/", "https://alice:443?",
                                    "http://alice:80/a:", "http://alice:@x/y:"}) {
    const std::string url = written + secret + "@h/";
    const std::string shown = written.substr(0, written.find("alice:") + 6) + "***@h/";
    EXPECT_EQ(http::shown_address(url), shown);
    EXPECT_EQ(client.send({http::Method::Get, url, {{"Bad Name", "v"}}, {}, {}}).message(),
              "builder error: invalid HTTP header name for url (" + shown + ")");
  }
  EXPECT_TRUE(fake->sent().empty());
}

TEST(HttpClient, StatusText) {
  EXPECT_EQ(http::status_text(200), "200 OK");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace engine_client
