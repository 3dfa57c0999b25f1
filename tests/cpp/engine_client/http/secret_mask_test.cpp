// The mask every failure text of the transport passes through.
#include "engine_client/http/secret_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine_client::http {
namespace {

TEST(SecretMask, HidesAddressPasswordsInEveryForm) {
  struct Case {
    std::vector<std::string> addresses;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      // libcurl quotes proxy addresses it refuses whole.
      {{"http://u:pw-secret@[::1"},
       "Unsupported proxy syntax in 'http://u:pw-secret@[::1'",
       "Unsupported proxy syntax in 'http://u:***@[::1'"},
      {{"http://u:pw-secret@127.0.0.1:99999"},
       "Unsupported proxy syntax in 'http://u:pw-secret@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://u:***@127.0.0.1:99999'"},
      {{"http://u:pw@secret@127.0.0.1:8080"},
       "Unsupported proxy syntax in 'http://u:pw@secret@127.0.0.1:8080'",
       "Unsupported proxy syntax in 'http://u:***@127.0.0.1:8080'"},
      {{"ftp://u:pw-secret@127.0.0.1:21"},
       "Unsupported proxy scheme for 'ftp://u:pw-secret@127.0.0.1:21'",
       "Unsupported proxy scheme for 'ftp://u:***@127.0.0.1:21'"},
      {{"http://u:pw-secret@local host:8080"},
       "Unsupported proxy syntax in 'http://u:pw-secret@local host:8080'",
       "Unsupported proxy syntax in 'http://u:***@local host:8080'"},
      // Written encoded, quoted decoded; written raw, quoted as a parsed
      // address holds it.
      {{"http://u:p%40ss-word@h"}, "as sent: p@ss-word.", "as sent: ***."},
      {{"http://u:p@ss word@h"}, "held: http://u:p%40ss%20word@h/", "held: http://u:***@h/"},
      // Short secrets only where they stand apart.
      {{"http://u:pw@h"}, "'u:pw@h' upwards pwn pw", "'u:***@h' upwards pwn ***"},
      {{"http://u:x@h"}, "ux:x@h x", "ux:***@h ***"},
      // Longer ones wherever they are.
      {{"http://u:hunter222@h"}, "xhunter222y", "x***y"},
      // Occurrences that overlap or touch become one.
      {{"http://u:abcdef@h", "http://u:defghi@h"}, "[abcdefghi]", "[***]"},
      {{"http://u:abcdef@h", "http://u:ghijkl@h"}, "[abcdefghijkl]", "[***]"},
      // Nothing to hide.
      {{"http://u@h", "http://h/a:b@c", "http://u:@h", "not an address"},
       "http://u@h and a:b@c",
       "http://u@h and a:b@c"},
      {{"http://u:secret1@h"}, "", ""},
  };
  for (const Case& c : cases) {
    SecretMask mask;
    for (const std::string& address : c.addresses) mask.add_address_password(address);
    EXPECT_EQ(mask.apply(c.text), c.masked) << c.text;
  }
}

TEST(SecretMask, HidesSecretsGivenAsTheyAre) {
  SecretMask mask;
  mask.add("");  // no secret: nothing changes
  EXPECT_EQ(mask.apply("Bearer abc"), "Bearer abc");
  mask.add("Bearer token-value");
  mask.add("token-value");
  EXPECT_EQ(mask.apply("auth 'Bearer token-value', token-value."), "auth '***', ***.");
}

// Every secret a token request or an engine request carries, in each form a
// text may quote it in; the other fields stay readable.
TEST(SecretMask, OfARequestHidesWhatItCarries) {
  ProxySettings proxies;
  proxies.http = "u:proxy-pw-1@127.0.0.1:3128";  // no scheme: taken as http
  proxies.https = "https://u:proxy-pw-2@127.0.0.1:3129";
  const PreparedRequest request{
      Method::Post,
      "https://a:address-pw@engine.example/token",
      "https://a:***@engine.example/token",
      {{"authorization", "Basic aWQ6c2VjcmV0"},
       {"Content-Type", "application/x-www-form-urlencoded"}},
      "grant_type=refresh_token&client_id=tool&client_secret=s%40cret+word&refresh_token=rt-abcdef",
      30};
  const SecretMask mask = secrets_of(proxies, request);
  EXPECT_EQ(mask.apply("proxy-pw-1 proxy-pw-2 address-pw"), "*** *** ***");
  EXPECT_EQ(mask.apply("'Basic aWQ6c2VjcmV0' or aWQ6c2VjcmV0"), "'***' or ***");
  EXPECT_EQ(mask.apply("sent s%40cret+word, meant s@cret word; rt-abcdef"),
            "sent ***, meant ***; ***");
  EXPECT_EQ(mask.apply("grant_type=refresh_token&client_id=tool"),
            "grant_type=refresh_token&client_id=tool");

  // A body that is no form holds no fields to hide.
  PreparedRequest json = request;
  json.headers = {{"Content-Type", "application/json"}};
  json.body = "client_secret=plain-text-1";
  EXPECT_EQ(secrets_of(ProxySettings{}, json).apply("plain-text-1"), "plain-text-1");
}

}  // namespace
}  // namespace engine_client::http
