// What the transport takes from the host: proxies from the environment and
// from Windows Internet Settings, extra trust, time limits, TLS options and
// the closing of idle pooled connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_client/http/curl_transport.hpp"
#include "engine_client/http/proxy_settings.hpp"
#include "support/temp_dir.hpp"
#include "vorla_base/platform/environment.hpp"
#include "vorla_base/platform/system_text.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#endif

#include <curl/curl.h>

namespace engine_client::http {
namespace {

using vorla_test::TempDir;
using vorla_test::write_file;

// A variable set (or, with no value, removed) the way a program does after
// start: on Windows in the system's wide block alone, which the C runtime's
// copy does not see.
class Variable {
 public:
  Variable(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(vorla_base::platform::environment_variable(name_)) {
    set(value);
  }
  ~Variable() { set(old_); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#if defined(_WIN32)
    const std::wstring wide = vorla_base::platform::utf8_to_wide(value.value_or(""));
    SetEnvironmentVariableW(vorla_base::platform::utf8_to_wide(name_).c_str(),
                            value ? wide.c_str() : nullptr);
#else
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Every proxy variable unset for one test (names in either case are one
// variable on Windows).
struct NoProxyVariables {
  Variable v[9] = {{"HTTP_PROXY", {}},  {"http_proxy", {}},  {"HTTPS_PROXY", {}},
                   {"https_proxy", {}}, {"ALL_PROXY", {}},   {"all_proxy", {}},
                   {"NO_PROXY", {}},    {"no_proxy", {}},    {"REQUEST_METHOD", {}}};
};

TEST(ProxyEnvironment, VariablesSetAfterStartAreRead) {
  const NoProxyVariables none;
  {
    const Variable https("HTTPS_PROXY", "http://pr\xC3\xB8xy.example:3128");
    const Variable all("all_proxy", "http://all.example:1080");
    const Variable no("NO_PROXY", "engine.example");
    const ProxySettings s = ProxySettings::from_environment();
    EXPECT_EQ(s.https, "http://pr\xC3\xB8xy.example:3128");
    EXPECT_EQ(s.http, "http://all.example:1080");
    EXPECT_EQ(s.no_proxy, "engine.example");
  }
  {
    // Under CGI the upper-case HTTP_PROXY may be a request's header.
    const Variable cgi("REQUEST_METHOD", "GET");
    const Variable upper("HTTP_PROXY", "http://from-header:1");
    const ProxySettings s = ProxySettings::from_environment();
#if defined(_WIN32)
    // One variable whatever the case: it is the lower-case one too.
    EXPECT_EQ(s.http, "http://from-header:1");
#else
    EXPECT_EQ(s.http, std::nullopt);
#endif
  }
}

TEST(ProxyEnvironment, ExtraTrustFileNamedAfterStart) {
  const TempDir dir;
  const std::filesystem::path folder = dir.path() / u8"caf\u00e9";
  std::filesystem::create_directory(folder);
  const std::string added = "-----BEGIN CERTIFICATE-----\nQUREREQ=\n-----END CERTIFICATE-----\n";
  write_file(folder / "extra.pem", added);
  const std::u8string path = (folder / "extra.pem").u8string();
  const Variable env("SSL_CERT_FILE", std::string(path.begin(), path.end()));
  const TransportSettings settings = TransportSettings::from_environment().value();
#if defined(_WIN32)
  const std::string& pem = settings.extra_trust_pem;
  ASSERT_GT(pem.size(), added.size());
  EXPECT_EQ(pem.substr(pem.size() - added.size()), added);
#else
  EXPECT_EQ(settings.extra_trust_file, std::string(path.begin(), path.end()));
#endif
}

TEST(InternetSettings, ProxyServerAndBypassValues) {
  struct Case {
    InternetSettings stored;
    std::optional<std::string> http;
    std::optional<std::string> https;
    std::vector<std::string> bypass;
  };
  const Case cases[] = {
      {{false, "proxy:8080", "<local>"}, {}, {}, {}},
      {{true, "", "<local>"}, {}, {}, {}},
      {{true, "proxy:8080", ""}, "http://proxy:8080", "http://proxy:8080", {}},
      {{true, " proxy:8080 ", "*.corp; <local> ;;10.*"},
       "http://proxy:8080",
       "http://proxy:8080",
       {"*.corp", "<local>", "10.*"}},
      {{true, "http=web:80;https=secure:443;ftp=files:21", ""},
       "http://web:80",
       "http://secure:443",
       {}},
      {{true, "HTTPS=secure:443", ""}, {}, "http://secure:443", {}},
      {{true, "ftp=files:21;socks=s:1080", "x"}, {}, {}, {}},
      {{true, "http=http://web:80;https=", ""}, "http://web:80", {}, {}},
      {{true, "http=web:80;every:3128", ""}, "http://web:80", "http://every:3128", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.server + " | " + c.stored.bypass);
    const ProxySettings s = ProxySettings::from_internet_settings(c.stored, "kept.example");
    EXPECT_EQ(s.http, c.http);
    EXPECT_EQ(s.https, c.https);
    EXPECT_EQ(s.bypass, c.bypass);
    EXPECT_EQ(s.no_proxy, "kept.example");
  }
}

TEST(InternetSettings, BypassPatternsMatchWholeHosts) {
  const ProxySettings s = ProxySettings::from_internet_settings(
      {true, "proxy:8080", "*.corp.example;10.1.*;intra*;<local>;exact.example"}, "");
  struct Case {
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"https://engine.corp.example/x", true},
      {"https://ENGINE.Corp.Example/x", true},
      {"https://corp.example/x", false},
      {"http://10.1.2.3:8080/x", true},
      {"http://10.10.2.3/x", false},
      {"http://intranet.example/x", true},
      {"http://myintranet.example/x", false},
      {"http://engine/x", true},
      {"http://[::1]/x", false},
      {"https://exact.example/x", true},
      {"https://exact.example.org/x", false},
      {"https://sub.exact.example/x", false},
      {"https://public.example/x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.proxy_for(c.url), c.direct ? "" : "http://proxy:8080") << c.url;
}

#if defined(_WIN32)
// Values written into the registry of the test's own Wine prefix, removed
// afterwards.
class InternetSettingsKey {
 public:
  InternetSettingsKey(DWORD enable, const wchar_t* server, const wchar_t* bypass) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof(enable));
    set(L"ProxyServer", server);
    set(L"ProxyOverride", bypass);
  }
  ~InternetSettingsKey() {
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"})
      RegDeleteValueW(key_, name);
    RegCloseKey(key_);
  }
  InternetSettingsKey(const InternetSettingsKey&) = delete;
  InternetSettingsKey& operator=(const InternetSettingsKey&) = delete;

 private:
  void set(const wchar_t* name, const wchar_t* value) {
    const std::wstring text(value);
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static constexpr const wchar_t* kPath =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  HKEY key_ = nullptr;
};

TEST(InternetSettings, ReadFromTheRegistryWhenNoVariableNamesAProxy) {
  const NoProxyVariables none;
  const InternetSettingsKey key(1, L"http=web.example:80;https=secure.example:443",
                                L"*.corp.example;<local>");
  {
    const Variable no("NO_PROXY", "kept.example");
    const ProxySettings s = ProxySettings::from_environment();
    EXPECT_EQ(s.http, "http://web.example:80");
    EXPECT_EQ(s.https, "http://secure.example:443");
    EXPECT_EQ(s.bypass, (std::vector<std::string>{"*.corp.example", "<local>"}));
    EXPECT_EQ(s.no_proxy, "kept.example");
    EXPECT_EQ(s.proxy_for("https://a.corp.example/"), "");
  }
  {
    // A variable naming a proxy wins over every registry value.
    const Variable all("ALL_PROXY", "http://env.example:1");
    const ProxySettings s = ProxySettings::from_environment();
    EXPECT_EQ(s.http, "http://env.example:1");
    EXPECT_EQ(s.https, "http://env.example:1");
    EXPECT_TRUE(s.bypass.empty());
  }
}

TEST(InternetSettings, DisabledRegistryProxyIsNotUsed) {
  const NoProxyVariables none;
  const InternetSettingsKey key(0, L"proxy.example:8080", L"");
  const ProxySettings s = ProxySettings::from_environment();
  EXPECT_EQ(s.http, std::nullopt);
  EXPECT_EQ(s.https, std::nullopt);
}
#endif

// libcurl quotes a proxy address it refuses whole, password and all, and
// reads a raw '/', '?', '#' or '@' in a password as the end of the userinfo
// or of the address. Such addresses are refused before libcurl sees them;
// where NO_PROXY leaves the choice to libcurl, its quote comes out masked.
TEST(SecretsInTexts, ProxyPasswordsNeverLeaveTheTransport) {
  const std::string refused[] = {"http://u:pw-secret@[::1",
                                 "http://u:pw-secret@127.0.0.1:99999",
                                 "http://u:pw@secret@127.0.0.1:8080",
                                 "ftp://u:pw-secret@127.0.0.1:21",
                                 "http://u:pw-secret@local host:8080",
                                 "u:pw-secret@127.0.0.1:99999",
                                 "http://u:pw/secret@127.0.0.1:8080",
                                 "http://u:pw#secret@127.0.0.1:8080",
                                 "http://u:pw?secret@127.0.0.1:8080",
                                 "u:pw/secret@127.0.0.1:8080"};
  for (const std::string& proxy : refused) {
    for (const char* no_proxy : {"", "192.0.2.0/24"}) {
      SCOPED_TRACE(proxy + " NO_PROXY=" + no_proxy);
      TransportSettings from_variables;
      from_variables.proxies.http = proxy;
      from_variables.proxies.no_proxy = no_proxy;
      TransportSettings from_internet_settings;
      const std::string stored = proxy.starts_with("ftp:") ? proxy : "http=" + proxy;
      from_internet_settings.proxies =
          ProxySettings::from_internet_settings({true, stored, ""}, no_proxy);
      for (const TransportSettings& settings : {from_variables, from_internet_settings}) {
        ASSERT_TRUE(settings.proxies.http);
        auto transport = make_curl_transport(settings);
        ASSERT_TRUE(transport) << transport.message();
        const std::string url = "http://u:url-secret@127.0.0.1:9/x";
        const std::string shown = "http://u:***@127.0.0.1:9/x";
        auto answer = (*transport)->send({Method::Get, url, shown, {}, {}, 30});
        ASSERT_FALSE(answer);
        const std::string& text = answer.message();
        const char* quoted_by = *no_proxy == '\0'
                                    ? "error trying to connect: invalid proxy address '"
                                    : "error trying to connect: Unsupported proxy ";
        EXPECT_TRUE(text.starts_with(quoted_by)) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        // The proxy's quote, before the request's own address.
        EXPECT_LT(text.find("u:***@"), text.find(" for url (")) << text;
      }
    }
  }
}

TEST(TimeLimits, MillisecondsForLibcurlNeverBecomeNoLimit) {
  constexpr auto kLimit = static_cast<std::uint64_t>(LONG_MAX / 1000);
  struct Case {
    std::uint64_t seconds;
    long ms;
  };
  const Case cases[] = {
      {1, 1000L},
      {90, 90'000L},
      {86'400, 86'400'000L},
      {kLimit, static_cast<long>(kLimit * 1000)},
      {kLimit + 1, LONG_MAX},
      {2'147'484, 2'147'484 > kLimit ? LONG_MAX : 2'147'484'000L},  // past 24.8 days
      {UINT64_MAX / 1000 + 1, LONG_MAX},
      {UINT64_MAX, LONG_MAX},
  };
  for (const Case& c : cases) {
    const PreparedRequest request{Method::Get, "", "", {}, "", c.seconds};
    const long ms = curl_timeout_ms(time_left_ms(request, vorla_base::WaitClock::now()));
    EXPECT_EQ(ms, c.ms) << c.seconds;
    EXPECT_GT(ms, 0L) << c.seconds;
  }
}

TEST(TlsOptions, RevocationIsBestEffortAndVerificationStays) {
  const long options = tls_options();
  EXPECT_NE(options & CURLSSLOPT_REVOKE_BEST_EFFORT, 0L);
  EXPECT_EQ(options & CURLSSLOPT_NO_REVOKE, 0L);
  EXPECT_EQ(options & CURLSSLOPT_ALLOW_BEAST, 0L);
}

#if !defined(_WIN32)
// A keep-alive HTTP server on 127.0.0.1 that counts its connections and can
// tell whether the client closed one.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~KeepAliveServer() {
    for (int fd : connections_) close(fd);
    close(listener_);
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

  // Answers one request on whichever connection brings one, accepting new
  // connections as they come: the client may open its next connection only
  // after this has started waiting, or close an old one meanwhile.
  void answer_one() {
    for (;;) {
      std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
      for (int fd : open_) waiting.push_back({fd, POLLIN, 0});
      if (poll(waiting.data(), waiting.size(), 30'000) <= 0) return;
      if (waiting[0].revents & POLLIN) {
        const int fd = accept(listener_, nullptr, nullptr);
        connections_.push_back(fd);
        open_.push_back(fd);
        continue;
      }
      for (std::size_t i = 1; i < waiting.size(); ++i) {
        if (waiting[i].revents == 0) continue;
        const int fd = waiting[i].fd;
        char first;
        if (recv(fd, &first, 1, MSG_PEEK) <= 0) {  // closed by the client
          open_.erase(std::find(open_.begin(), open_.end(), fd));
          break;
        }
        serve(fd);
        return;
      }
    }
  }

  std::size_t connections() const { return connections_.size(); }

  // Whether the client closed connection `i` (waits up to 10 s for it).
  bool closed_by_client(std::size_t i) const {
    pollfd p{connections_.at(i), POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return false;
    char byte;
    return recv(connections_.at(i), &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
  }

  std::string answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> connections_;  // every connection, in order of arrival
  std::vector<int> open_;         // those the client has not closed
};

// Two requests in a row through one transport, the server answering each
// as it arrives.
void send_two_requests(KeepAliveServer& server, std::chrono::steady_clock::duration idle_limit) {
  TransportSettings settings;
  settings.idle_connection_limit = idle_limit;
  auto transport = make_curl_transport(settings);
  ASSERT_TRUE(transport) << transport.message();
  for (int i = 0; i < 2; ++i) {
    std::thread answering([&] { server.answer_one(); });
    auto answer = (*transport)->send({Method::Get, server.url(), server.url(), {}, {}, 30});
    answering.join();
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_EQ(answer->body, "ok");
  }
}

TEST(IdleConnections, ReusedWithinTheLimit) {
  KeepAliveServer server;
  send_two_requests(server, std::chrono::seconds(90));
  EXPECT_EQ(server.connections(), 1u);
}

// libcurl reports a head line past its limit as a failed allocation; a real
// one (made to happen here) stays one.
TEST(AnswerHeads, LineLimitToldApartFromAFailedAllocation) {
  struct Case {
    std::size_t line;
    std::size_t failing_reallocs_above;
    std::string outcome;
  };
  const std::size_t never = SIZE_MAX;
  const Case cases[] = {
      {60'000, never, "ok"},
      {200'000, never, "error receiving answer: the answer's headers are too large"},
      {60'000, 32 * 1024, "out of memory: Out of memory"},
  };
  auto transport = make_curl_transport({});
  ASSERT_TRUE(transport) << transport.message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KeepAliveServer server("HTTP/1.1 200 OK\r\nX-Long: " + std::string(c.line, 'a') +
                           "\r\nContent-Length: 2\r\n\r\nok");
    std::thread answering([&] { server.answer_one(); });
    testing::fail_curl_reallocs_above(c.failing_reallocs_above);
    auto answer = (*transport)->send({Method::Get, server.url(), server.url(), {}, {}, 30});
    testing::fail_curl_reallocs_above(never);
    answering.join();
    const std::string failure = c.outcome + " for url (" + server.url() + ")";
    EXPECT_EQ(answer ? answer->body : answer.message(), answer ? c.outcome : failure);
  }
}

TEST(IdleConnections, ClosedOncePastTheLimitWhenThePoolIsNextUsed) {
  KeepAliveServer server;
  send_two_requests(server, std::chrono::seconds(0));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_TRUE(server.closed_by_client(0));
}
#endif

}  // namespace
}  // namespace engine_client::http
