// The proxy chosen for an address.
#include <gtest/gtest.h>

#include <string>

#include "engine_client/http/proxy_settings.hpp"

namespace engine_client {
namespace {

TEST(ProxySettings, ChoosesBySchemeWithAllProxyAsFallback) {
  http::ProxySettings s{"http://p1:3128", std::nullopt, "", {}};
  EXPECT_EQ(s.proxy_for("http://engine/x"), "http://p1:3128");
  EXPECT_EQ(s.proxy_for("https://engine/x"), "");
  s.https = "http://p2:3128";
  EXPECT_EQ(s.proxy_for("HTTPS://engine/x"), "http://p2:3128");
}

// A proxy address with a password is checked before libcurl sees it: one
// libcurl would read otherwise than meant, or refuse and quote, is refused
// here with its password masked; every form libcurl reads as meant goes on.
TEST(ProxySettings, AddressesWithAPasswordAreCheckedFirst) {
  const std::string encode =
      "a user name or password with '/', '?', '#', '@' or a blank in it must be percent-encoded";
  const std::string scheme =
      "the scheme is not http, https, socks, socks4, socks4a, socks5 or socks5h";
  const std::string port = "Port number was not a decimal number between 0 and 65535";
  struct Case {
    std::string proxy;
    std::string shown;  // empty: accepted
    std::string why;
  };
  const Case cases[] = {
      {"http://alice:S3cr/t-pw@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"http://alice:S3cr#t-pw@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"http://alice:S3cr?t-pw@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"http://alice:S3cr@t-pw@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"http://alice:S3cr t-pw@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"http://alice:1234/x@proxy:3128", "http://alice:***@proxy:3128", encode},
      {"alice:S3cr/t-pw@proxy:3128", "alice:***@proxy:3128", encode},
      // The password runs to the last '@': a proxy has no path to hold one.
      {"socks5h://alice:pw@[::1]:1080/x@y", "socks5h://alice:***@y", encode},
      {"http://alice@corp.example:pw@proxy:3128", "http://alice@corp.example:***@proxy:3128",
       encode},
      // What libcurl's parser or its proxy schemes refuse, in its words.
      {"http://alice:pw@proxy:99999", "http://alice:***@proxy:99999", port},
      {"http://alice:pw@[::1", "http://alice:***@[::1", "Bad IPv6 address"},
      {"http://alice:pw@local host:8080", "http://alice:***@local host:8080", "Bad hostname"},
      {"http:////alice:pw@proxy:3128", "http:////alice:***@proxy:3128",
       "Unsupported number of slashes following scheme"},
      {"ftp://alice:pw@proxy:21", "ftp://alice:***@proxy:21", scheme},
      {"alice:pw@ftp.example:3128", "alice:***@ftp.example:3128", scheme},  // guessed: ftp
      // A '[' opens a host only at the start, closed before the '@'.
      {"http://al[ice:pw@proxy:99999", "http://al[ice:***@proxy:99999", port},
      {"ftp://al[ice:pw@proxy:21", "ftp://al[ice:***@proxy:21", scheme},
      {"[alice:pw@proxy:99999", "[alice:***@proxy:99999", port},
      // libcurl reads these as meant.
      {"socks://alice:pw@proxy:1080", "", ""},
      {"SOCKS4://alice:pw@proxy:1080", "", ""},
      {"socks4a://alice:pw@proxy:1080", "", ""},
      {"socks5://alice:pw@proxy:1080", "", ""},
      {"SOCKS5H://alice:pw@[::1]:1080", "", ""},
      {"https://alice:pw@proxy:443", "", ""},
      {"http://alice:pw@[::1%25lo]:3128", "", ""},
      {"http://alice:pw@[fe80::1%eth0]:3128", "", ""},
      {"http:/alice:pw@proxy:3128", "", ""},
      {"HTTP://alice:pw@proxy:3128/", "", ""},
      {"http://alice:S3cr%2Ft-pw@proxy:3128", "", ""},
      {"http://alice:S3cr\\t-pw@proxy:3128", "", ""},
      {"http://DOMAIN\\alice:pw@proxy:3128", "", ""},
      {"http://alice:@proxy:3128", "", ""},
      {"http://alice:pw@proxy_1.example:3128", "", ""},
      {"http://alice:pw@127.1:3128", "", ""},
      {"alice:pw@proxy:3128", "", ""},
      {"alice:pw@proxy", "", ""},
      // Without a password libcurl's own texts hold no secret.
      {"http://proxy:99999", "", ""},
      {"ftp://alice@proxy:21", "", ""},
      {"proxy:3128", "", ""},
      {"[::1]:3128", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const auto checked = http::check_proxy_address(c.proxy);
    if (c.shown.empty()) {
      EXPECT_TRUE(checked) << checked.message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.message(),
                "error trying to connect: invalid proxy address '" + c.shown + "': " + c.why);
    }
  }
}

// A request NO_PROXY may send past the proxy is left to libcurl, which then
// never reads the proxy; the others are checked.
TEST(ProxySettings, NoProxyMayLeaveTheCheckToLibcurl) {
  struct Case {
    std::string no_proxy;
    std::string url;
    bool checked;
  };
  const Case cases[] = {
      {"", "https://engine.example/", true},
      {"*", "https://engine.example/", false},
      {"engine.example", "https://ENGINE.example./", false},
      {"other.example, .example.", "https://api.engine.example/", false},
      {"other.example engine.example", "https://engine.example/", false},
      {"gine.example", "https://engine.example/", true},
      {"api.engine.example", "https://engine.example/", true},
      {"10.0.0.0/8", "https://127.0.0.1/", false},  // a range: libcurl judges
      {"::1", "https://[::1]/", false},
      {"127.0.0.1", "https://127.0.0.2/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_proxy + " " + c.url);
    http::ProxySettings s{std::nullopt, "http://alice:S3cr/t@proxy:3128", c.no_proxy, {}};
    EXPECT_EQ(!s.check_proxy_for(c.url), c.checked);
    s.https.reset();
    EXPECT_TRUE(s.check_proxy_for(c.url));
  }
}

}  // namespace
}  // namespace engine_client
