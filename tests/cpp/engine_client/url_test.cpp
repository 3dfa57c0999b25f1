// The URL parser against examples of the URL Standard: what it accepts
// serializes as the Standard says, what it refuses fails with our text.
#include <gtest/gtest.h>

#include "engine_client/url/url.hpp"

namespace engine_client {
namespace {

struct Accepted {
  std::string_view input;
  std::string_view href;
};

TEST(UrlParse, AcceptedUrlsSerializeAsTheStandardSays) {
  const Accepted cases[] = {
      // Schemes, authority and path normalisation.
      {"https://example.com", "https://example.com/"},
      {"HTTPS://EXAMPLE.COM/A", "https://example.com/A"},
      {"https:example.org", "https://example.org/"},
      {"https:\\\\\\example.org\\a", "https://example.org/a"},
      {"  \t https://ex\nample.com/\r ", "https://example.com/"},
      {"https://example.com/././foo", "https://example.com/foo"},
      {"https://example.com/foo/../bar/..", "https://example.com/"},
      {"https://example.com/a/%2e%2E/b/%2e", "https://example.com/b/"},
      {"https://example.com/../..", "https://example.com/"},
      {"http://example.com/foo bar/\"<>`{}^", "http://example.com/foo%20bar/%22%3C%3E%60%7B%7D%5E"},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
      {"https://example.com/?q=a b'\"#f g`", "https://example.com/?q=a%20b%27%22#f%20g%60"},
      {"https://example.com?", "https://example.com/?"},
      {"https://example.com#", "https://example.com/#"},
      // Userinfo.
      {"https://user:pass@example.com/", "https://user:pass@example.com/"},
      {"https://user@example.com", "https://user@example.com/"},
      {"https://:pass@example.com", "https://:pass@example.com/"},
      {"https://:@example.com", "https://example.com/"},
      {"https://a@b@example.com", "https://a%40b@example.com/"},
      {"https://a:b:c@example.com", "https://a:b%3Ac@example.com/"},
      {"https://us er@example.com", "https://us%20er@example.com/"},
      // Ports.
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"https://example.com:80", "https://example.com:80/"},
      {"http://example.com:0000000000080/", "http://example.com/"},
      {"http://example.com:65535", "http://example.com:65535/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com:0", "http://example.com:0/"},
      // Domains: percent-decoding, IDNA, lower-casing.
      {"https://EXAMPLE.com", "https://example.com/"},
      {"https://ex%61mple.com", "https://example.com/"},
      {"https://b\xC3\xBC\x63her.example", "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
      {"https://\xEF\xBC\xA7\xEF\xBC\xAF.com", "https://go.com/"},  // full-width letters
      {"https://faß.de", "https://xn--fa-hia.de/"},  // non-transitional
      {"https://a..b/", "https://a..b/"},
      {"https://example.com./", "https://example.com./"},
      {"https://-x-.example", "https://-x-.example/"},
      {"https://ex_ample.com", "https://ex_ample.com/"},
      // IPv4 in every number form.
      {"http://192.168.0.1", "http://192.168.0.1/"},
      {"http://0xC0.0250.0.1", "http://192.168.0.1/"},
      {"http://0300.0250.0000.0001", "http://192.168.0.1/"},
      {"http://3232235521", "http://192.168.0.1/"},
      {"http://0xc0a80001", "http://192.168.0.1/"},
      {"http://192.168.1", "http://192.168.0.1/"},
      {"http://192.11010049", "http://192.168.0.1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://0x7f.1", "http://127.0.0.1/"},
      {"http://1.2.3.4.", "http://1.2.3.4/"},
      {"http://0x", "http://0.0.0.0/"},
      {"http://0x.0x.0", "http://0.0.0.0/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
      {"http://1.2.3.09.x", "http://1.2.3.09.x/"},  // does not end in a number
      {"http://0x1g", "http://0x1g/"},
      // IPv6.
      {"http://[::1]", "http://[::1]/"},
      {"http://[::]:8080/", "http://[::]:8080/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"http://[2001:DB8::1:0:0:1]", "http://[2001:db8::1:0:0:1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]", "http://[1:2:3:4:5:6:102:304]/"},
      // Other schemes follow their own rules.
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"file:c:\\x", "file:///c:/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://Host:1/p", "foo://Host:1/p"},
      {"foo://", "foo://"},
      {"foo:/.//p", "foo:/.//p"},
      {"a+b-c.d:x y", "a+b-c.d:x y"},
      {"ws://example.com:80/", "ws://example.com/"},
  };
  for (const Accepted& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.message();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

struct Refused {
  std::string_view input;
  std::string_view message;
};

TEST(UrlParse, RefusedUrlsNameTheFault) {
  const Refused cases[] = {
      {"", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"ht tp://x", "relative URL without a base"},
      {"http", "relative URL without a base"},
      {"\xC3\xA9:x", "relative URL without a base"},
      {"http://", "empty host"},
      {"https:///", "empty host"},
      {"http://user@/x", "empty host"},
      {"http://user:pass@", "empty host"},
      {"http://:80", "empty host"},
      {"http://example.com:65536", "invalid port number"},
      {"http://example.com:99999999999999999999", "invalid port number"},
      {"http://example.com:8a", "invalid port number"},
      {"http://example.com:-1", "invalid port number"},
      {"http://ex ample.com", "invalid domain character"},
      {"http://a<b", "invalid domain character"},
      {"http://a^b", "invalid domain character"},
      {"http://a|b", "invalid domain character"},
      {"http://a%b", "invalid domain character"},
      {"http://a%25b", "invalid domain character"},
      {"http://a%00b", "invalid domain character"},
      {"http://a%2Fb", "invalid domain character"},
      {"http://a\x7F" "b", "invalid domain character"},
      {"http://a\x01" "b", "invalid domain character"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[::1]x", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://[:1]", "invalid IPv6 address"},
      {"http://[1:]", "invalid IPv6 address"},
      {"http://[12345::]", "invalid IPv6 address"},
      {"http://[::1.2.3]", "invalid IPv6 address"},
      {"http://[::1.2.3.4.5]", "invalid IPv6 address"},
      {"http://[::1.2.3.256]", "invalid IPv6 address"},
      {"http://[::1.2.3.01]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", "invalid IPv6 address"},
      {"http://[::g]", "invalid IPv6 address"},
      {"http://[]", "invalid IPv6 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://256.0.0.1", "invalid IPv4 address"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://4294967296", "invalid IPv4 address"},
      {"http://0x100000000", "invalid IPv4 address"},
      {"http://1.2.65536", "invalid IPv4 address"},
      {"http://09", "invalid IPv4 address"},
      {"http://foo.09", "invalid IPv4 address"},
      {"http://foo.0x4", "invalid IPv4 address"},
      {"http://1..2", "invalid IPv4 address"},
      {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", "invalid domain character"},
      {"http://xn--", "invalid international domain name"},
      {"http://xn--a.example", "invalid international domain name"},
      {"http://a.%FF", "invalid international domain name"},
      {"http://\xE2\x80\x8D.example", "invalid international domain name"},  // ZWJ alone
      {"http://\xEF\xBF\xBD", "invalid international domain name"},
      {"foo://a b/", "invalid domain character"},
      {"foo://[::1", "invalid IPv6 address"},
  };
  for (const Refused& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input << " -> " << url->href();
    EXPECT_EQ(url.message(), c.message) << c.input;
  }
}

}  // namespace
}  // namespace engine_client
