// The URL parser against examples of the URL Standard: what it accepts
// serializes as the Standard says, what it refuses fails with our text.
#include "engine_client/url/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

namespace engine_client {
namespace {

using namespace std::string_view_literals;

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
      {"https://faß.de", "https://xn--fa-hia.de/"},                 // non-transitional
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
      // NUL and other controls: encoded in the path, query, fragment and
      // userinfo, never an end of the text.
      {"http://127.0.0.1:8080/base\0/api/v1/calculate/single"sv,
       "http://127.0.0.1:8080/base%00/api/v1/calculate/single"},
      {"http://h/p?q=\0&r#f\0g"sv, "http://h/p?q=%00&r#f%00g"},
      {"http://127.0.0.1:8080/base\0"sv, "http://127.0.0.1:8080/base"},  // trimmed at the end
      {"http://other.invalid\0@127.0.0.1:8080/"sv, "http://other.invalid%00@127.0.0.1:8080/"},
      {"http://u:p\0w@h/"sv, "http://u:p%00w@h/"},
      {"http://h/\x01\x1F\x7F", "http://h/%01%1F%7F"},
      // Blanks, tabs and newlines: inner blanks encoded, tabs and newlines
      // dropped wherever they are, C0 controls and blanks trimmed at both ends.
      {"http://h/my path/x", "http://h/my%20path/x"},
      {"http://h/a?b c#d e", "http://h/a?b%20c#d%20e"},
      {"ht\ttp://h\n/a\r\nb", "http://h/ab"},
      {"http://h:80\t80/", "http://h:8080/"},
      {"\0\x01 \x1F http://h/x \0\x1F\x20"sv, "http://h/x"},
      {"http://h/x\x0B", "http://h/x"},
      // Backslashes are slashes in special URLs, and encoded elsewhere.
      {"http:\\\\127.0.0.1:8080\\base\\x", "http://127.0.0.1:8080/base/x"},
      {"http://h\\a?b\\c", "http://h/a?b\\c"},
      {"foo://h/a\\b", "foo://h/a\\b"},
      {"foo://u\\v:w@h/", "foo://u%5Cv:w@h/"},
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
      {"http://a\x7F"
       "b",
       "invalid domain character"},
      {"http://a\x01"
       "b",
       "invalid domain character"},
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
      // NUL in a host is a forbidden host code point.
      {"http://other.invalid\0.example/"sv, "invalid domain character"},
      {"http://127.0.0.1\0:8080/"sv, "invalid domain character"},
      {"foo://a\0b/"sv, "invalid domain character"},
      {"http://h\0/"sv, "invalid domain character"},
      {"http://my host/", "invalid domain character"},
  };
  for (const Refused& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input << " -> " << url->href();
    EXPECT_EQ(url.message(), c.message) << c.input;
  }
}

TEST(UrlShown, PasswordMaskedAndLineBreaksEncoded) {
  struct Case {
    std::string_view input;
    std::string_view shown;
  };
  const Case cases[] = {
      {"http://u:pw@h/", "http://u:***@h/"},
      {"http://u:pw@h", "http://u:***@h"},
      {"HTTP://U:Se%20cret@H:8080/a b?c#d", "HTTP://U:***@H:8080/a b?c#d"},
      {"http://:pw@h/", "http://:***@h/"},
      {"foo://u:pw@h/", "foo://u:***@h/"},
      {"http:\\\\u:pw@h\\x", "http:\\\\u:***@h\\x"},
      // Userinfo runs to the last "@" of the authority; the password starts
      // at its first ":".
      {"http://a:b@c@h/", "http://a:***@h/"},
      {"http://a@b:c@h/", "http://a@b:***@h/"},
      {"http://a:b:c@h/", "http://a:***@h/"},
      // Tabs and newlines inside the password are the password's.
      {"http://u:p\tw\n@h/", "http://u:***@h/"},
      {" \thttp://u:pw@h/", " %09http://u:***@h/"},
      // Addresses the parser refuses still lose their password.
      {"http://u:pw@/x", "http://u:***@/x"},
      {"http://u:pw@bad host/", "http://u:***@bad host/"},
      {"http://u:pw@h:99999/", "http://u:***@h:99999/"},
      // A password typed raw, with what ends an address for the parser in
      // it, is hidden whole; so is a scheme-less address's.
      {"http://alice:S3cr/t-pw@h:3128", "http://alice:***@h:3128"},
      {"http://alice:S3cr?t#pw@h/x", "http://alice:***@h/x"},
      {"alice:S3cr/t-pw@h:3128", "alice:***@h:3128"},
      // One the parser would misread is refused, and shown by structure.
      {"http://alice:/S3cret@h/", "http://alice:***@h/"},
      {"https://alice:?S3cret@h:8443/x", "https://alice:***@h:8443/x"},
      // Whatever the parser reads, all from the first ':' to the last '@'
      // is hidden: a password read as a port, or cut short by a '/' or '\',
      // and so an '@' in a path after a port, which cannot be told from one.
      {"http://a:b@h/x@y", "http://a:***@y"},
      {"https://alice:1234/x@h/", "https://alice:***@h/"},
      {"http://alice:S3cret@h\\Passw0rd@host/", "http://alice:***@host/"},
      {"http://\talice:6/S3cret@h/", "http://%09alice:***@h/"},
      {"https://engine.example:8443/v1/a@b", "https://engine.example:***@b"},
      {"http://engine.example:8080?u:pw@x", "http://engine.example:***@x"},
      // ... and so a user typed raw with a '/', '?' or '#' in it, whether
      // the address is refused for it or read as a path or query.
      {"http://h/a:b@c", "http://h/a:***@c"},
      {"http://engine.local:/v1/users/me@example.com", "http://engine.local:***@example.com"},
      {"http://h/v1/a:S3cretPw@c", "http://h/v1/a:***@c"},
      {"https://engine.example/v1/ns:S3cretPw@x?y", "https://engine.example/v1/ns:***@x?y"},
      {"http://h/?u:pw@x", "http://h/?u:***@x"},
      {"https://h/x?u=a:S3cretPw@c", "https://h/x?u=a:***@c"},
      {"https://h/x#a:S3cretPw@c/d", "https://h/x#a:***@c/d"},
      // Nothing to hide: no ':' before the last '@', or nothing between.
      {"https://user@example.com/", "https://user@example.com/"},
      {"http://u:@h/", "http://u:@h/"},
      {"https://engine.example/v1/a@b:c", "https://engine.example/v1/a@b:c"},
      {"https://h/x?mail=a@b&t=10:00", "https://h/x?mail=a@b&t=10:00"},
      {"http://[::1]:8080/a:b@c", "http://[::1]:8080/a:b@c"},
      {"engine.example:8080/x", "engine.example:8080/x"},
      // Nothing that breaks a line survives.
      {"http://u:pw@h/\r\nX-Injected: 1", "http://u:***@h/%0D%0AX-Injected: 1"},
      {"http://h/\0x"sv, "http://h/%00x"},
      {"http://h/\x1F\x7F\x0B\x0C", "http://h/%1F%7F%0B%0C"},
      {"http://h/\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9",
       "http://h/%C2%85%E2%80%A8%E2%80%A9\xC3\xA9"},
      {"not a url\n", "not a url%0A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_url(c.input), c.shown) << c.input;
}

// Each address of `cases` is accepted (`shown` empty) or refused with the
// message that names both readings and their cures, for the character that
// ends the authority, and shows the address with its password hidden.
struct WrittenCase {
  std::string_view input;
  std::string_view shown;  // empty: accepted
  char end = '/';          // the character that ends the authority
};
// `readings` with "{part}" for the part that holds the '@', "{end}" for the
// character found.
void expect_checked(std::initializer_list<WrittenCase> cases, const std::string& readings) {
  struct Part {
    char end;
    std::string_view part;
    std::string_view cure;
  };
  constexpr Part kParts[] = {
      {'/', "path", "%2F"}, {'\\', "path", "%5C"}, {'?', "query", "%3F"}, {'#', "fragment", "%23"}};
  for (const WrittenCase& c : cases) {
    const auto checked = check_written_password(c.input);
    if (c.shown.empty()) {
      EXPECT_TRUE(checked) << c.input << ": " << checked.message();
      continue;
    }
    ASSERT_FALSE(checked) << c.input;
    const Part& part = *std::find_if(std::begin(kParts), std::end(kParts),
                                     [&](const Part& p) { return p.end == c.end; });
    std::string expected = readings + " ('{end}' as " + std::string(part.cure) + ")";
    for (std::size_t at; (at = expected.find("{part}")) != std::string::npos;) {
      expected.replace(at, 6, part.part);
    }
    for (std::size_t at; (at = expected.find("{end}")) != std::string::npos;) {
      expected.replace(at, 5, 1, c.end);
    }
    EXPECT_EQ(checked.message(),
              "the address '" + std::string(c.shown) + "' reads two ways: " + expected)
        << c.input;
  }
}

// A raw password that begins with what ends an authority is read by the
// parser as an empty port and a path: such an address is refused, its
// password hidden. Every other reading stands.
TEST(UrlWrittenPassword, MisreadPasswordsAreRefused) {
  expect_checked(
      {
          {"http://alice:/S3cret@host/", "http://alice:***@host/"},
          {"http://alice:?S3cret@host/", "http://alice:***@host/", '?'},
          {"https://alice:#S3cret@host/x", "https://alice:***@host/x", '#'},
          {"https://alice:\\S3cret@host", "https://alice:***@host", '\\'},
          {"HTTP://alice:///@host", "HTTP://alice:***@host"},
          // However the parser's authority is reached: without slashes, with
          // tabs and newlines it drops, with blanks it trims.
          {"http:alice:/S3cret@host/", "http:***@host/"},
          {"http:/alice:/S3cret@host/", "http:***@host/"},
          {"http:\\\\alice:/S3cret@host/", "http:\\\\alice:***@host/"},
          {"http://\talice:/S3cret@host/", "http://%09alice:***@host/"},
          {"http://ali\nce:/S3cret@host/", "http://ali%0Ace:***@host/"},
          {" http://alice:/S3cret@host/\x01", " http://alice:***@host/%01"},
          {"http://alice:/@host", "http://alice:***@host"},
          {"http://alice:/S3cret@127.0.0.1:/v1", "http://alice:***@127.0.0.1:/v1"},
          {"http://alice:/S3cret@127.0.0.1:9/v1/users/x",
           "http://alice:***@127.0.0.1:9/v1/users/x"},
          {"http://alice:%2FS3cret@host/", ""},
          {"http://al[ice:S3cret@host/", ""},
          // A password may hold more '/' (base64 does): an empty port before a
          // path with an '@' reads the same, and is refused too.
          {"http://alice:/ab/cd@host/", "http://alice:***@host/"},
          {"http://alice:/S3/cr/et+==@host", "http://alice:***@host"},
          {"http://engine.local:/v1/users/me@example.com", "http://engine.local:***@example.com"},
          {"http://127.0.0.1:/v1/a@b", "http://127.0.0.1:***@b"},
          {"http://alice:/#?\\@:@host", "http://alice:***@host"},
          {"http://host:8080/a:/b@c", ""},
          {"foo://alice:\\S3cret@host/", ""},  // not special: '\\' is the password's
          {"https://engine.example:8443/v1/a@b", ""},
          {"http://alice:@host/", ""},
          {"http://alice:pw@host/", ""},
          {"http://host:/path", ""},
          {"http://host/a:/b@c", ""},
          {"http://[::1]:/x@y", ""},
      },
      "a {part} with an '@' after an empty port, or a password that begins with '{end}'; "
      "write the {part}'s '@' as %40, or percent-encode the password");
}

// A '/', '?', '#' or (for special schemes) '\\' typed raw in the user name
// ends the parser's authority there: the request would go to the first part
// of the user with the password in its path. Refused, its password hidden;
// where the parser's path holds more than the one part, it is a path.
TEST(UrlWrittenPassword, UserNamesThatEndTheAuthorityAreRefused) {
  expect_checked(
      {
          {"http://al/ice:S3cret@host/", "http://al/ice:***@host/"},
          {"http://al?ice:S3cret@host:8080", "http://al?ice:***@host:8080", '?'},
          {"https://al#ice:S3cret@host/x", "https://al#ice:***@host/x", '#'},
          {"http://CORP\\alice:S3cret@host/", "http://CORP\\alice:***@host/", '\\'},
          {"http://x@al/ice:S3cret@host/", "http://x@al/ice:***@host/"},
          {"http://\tal/ice:S3cret@host/", "http://%09al/ice:***@host/"},
          {"foo://CORP\\alice:S3cret@host/", ""},  // not special: '\\' is the user's
          {"http://al%2Fice:S3cret@host/", ""},
          {"http://al/ice:@host/", ""},
          {"http://h/v1/a:b@c", ""},
          {"http://h/?u:pw@x", ""},
          {"http://h/a/b:c@d", ""},
          {"http://h/#u:pw@x", ""},
      },
      "a {part} with an '@' after the host, or a user name that holds '{end}'; write the "
      "{part}'s '@' as %40, or percent-encode the user name");
}

TEST(UrlShown, OfTheSerializationHidesTheEncodedPassword) {
  auto url = parse_url("http://u:p w@127.0.0.1:8080/a b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://u:p%20w@127.0.0.1:8080/a%20b");
  EXPECT_EQ(shown_url(url->href()), "http://u:***@127.0.0.1:8080/a%20b");
}

}  // namespace
}  // namespace engine_client
