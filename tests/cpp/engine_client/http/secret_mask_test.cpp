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

}  // namespace
}  // namespace engine_client::http
