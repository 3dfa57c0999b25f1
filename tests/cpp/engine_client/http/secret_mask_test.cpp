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
      {{"http://u:p%40ss-word@h"}, "as sent: (u:p@ss-word", "as sent: (u:***"},
      {{"http://u:p@ss word@h"}, "held: http://u:p%40ss%20word@h/", "held: http://u:***@h/"},
      // Short secrets only where an address holds them: elsewhere they would
      // be words.
      {{"http://u:pw@h"}, "'u:pw@h' upwards pwn pw", "'u:***@h' upwards pwn pw"},
      {{"http://u:x@h"}, "ux:x@h x", "ux:***@h x"},
      // Longer ones too: a password is never searched for.
      {{"http://u:hunter222@h"}, "xhunter222y", "xhunter222y"},
      // A scheme-less "user:…@host" is an address too.
      {{}, "and a:b@c, (u:v@w)", "and a:***@c, (u:***@w)"},
      // From the first ':' after "//" (or the word's start), whatever comes
      // before it: a user typed raw with a '/', '?' or '#' in it.
      {{}, "for url (http://h/v1/a:S3cretPw@c)", "for url (http://h/v1/a:***@c)"},
      {{}, "'https://h/x?u=a:S3cretPw@c'", "'https://h/x?u=a:***@c'"},
      {{"http://h/v1/a:S3cretPw@c"}, "cut: http://h/v1/a:S3cr", "cut: http://h/v1/a:***"},
      // libcurl writes a SOCKS proxy's host with what it read as a path,
      // without the port: hidden from the host on, as far as the text agrees.
      {{"socks5://localhost:6/Qz9Kx-Wv7Jm@127.0.0.1:9"},
       "connect to localhost/Qz9Kx-Wv7Jm@127.0.0.1:9 port 6; localhost/api localhost/",
       "connect to localhost***@127.0.0.1:9 port 6; localhost/api localhost/"},
      {{"socks4://alice:Qz9Kx@localhost:9/Wv7Jm@127.0.0.1:9"},
       "connect to localhost/Wv7Jm@127.0.0.1:9 port 9; (localhost:9/Wv7",
       "connect to localhost***@127.0.0.1:9 port 9; (localhost:***"},
      // Without a scheme, only in an address the mask is given: elsewhere
      // such a word is a path, an image reference or a file's line.
      {{"h/x#a:S3cretPw@c"}, "h/x#a:S3cretPw@c", "h/x#a:***@c"},
      {{},
       "registry.example/team/app:1.4@sha256:9f86 sales/2024:Q1@eu h/x#a:b@c "
       "/var/log/app.log:12:ops@example.com users/alice:admin@tenant (u?a:b@c)",
       "registry.example/team/app:1.4@sha256:9f86 sales/2024:Q1@eu h/x#a:b@c "
       "/var/log/app.log:12:ops@example.com users/alice:admin@tenant (u?a:b@c)"},
      // Nothing to hide: no ':' before the last '@'.
      {{"http://u@h", "http://h/a@b:c", "http://u:@h", "not an address"},
       "http://u@h and http://h/a@b:c, a@b 10:00 user@example.org/x:y",
       "http://u@h and http://h/a@b:c, a@b 10:00 user@example.org/x:y"},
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
  // Occurrences that overlap or touch become one.
  mask.add("abcdef");
  mask.add("defghi");
  mask.add("jklmno");
  EXPECT_EQ(mask.apply("[abcdefghi] [abcdefghijklmno]"), "[***] [***]");
}

// Passwords of addresses are masked by structure only: one that is a word
// leaves that word everywhere else, and two passwords of one length give
// the same texts.
TEST(SecretMask, AddressPasswordsAreNeverSearchedFor) {
  const std::string text =
      "error trying to connect: Failed to connect to proxy port 3128: Could not resolve "
      "proxy for url (https://engine.example:8443/v1/api/v1/calculate)";
  for (const std::string password : {"connect", "resolve", "Failed", "engine"}) {
    SCOPED_TRACE(password);
    ProxySettings proxies;
    proxies.https = "http://alice:" + password + "@proxy:3128";
    const PreparedRequest request{Method::Post,
                                  "https://engine.example:8443/v1/api/v1/calculate",
                                  "https://engine.example:8443/v1/api/v1/calculate",
                                  {},
                                  "",
                                  30};
    const SecretMask mask = secrets_of(proxies, request);
    EXPECT_EQ(mask.apply(text), text);
    EXPECT_EQ(mask.apply("'" + *proxies.https + "'"), "'http://alice:***@proxy:3128'");
  }
  EXPECT_EQ(SecretMask().apply(text), text);
}

// A server's error body may echo a secret inside a JSON string, escaped as
// the writer escapes it, or percent-encoded.
TEST(SecretMask, HidesEscapedEchoesOfSecrets) {
  struct Case {
    std::string secret;
    std::string echoed;
  };
  const Case cases[] = {
      {"Basic YWxp/2U6c2Vj+mV0=", "Basic YWxp\\/2U6c2Vj+mV0="},
      {"tok\"en/va\\lue", "tok\\\"en/va\\\\lue"},
      {"tok\"en/va\\lue", "tok\\\"en\\/va\\\\lue"},
      {"line\nbreak\x01", "line\\nbreak\\u0001"},
      {"caf\xC3\xA9-t\xF0\x9F\x94\x91k", "caf\\u00e9-t\\ud83d\\udd11k"},
      {"caf\xC3\xA9-t\xF0\x9F\x94\x91k", "caf\\u00E9-t\\uD83D\\uDD11k"},
      {"a<b>&c-token", "a\\u003cb\\u003e\\u0026c-token"},
      {"s3cr+t/v=lue", "s3cr%2Bt%2Fv%3Dlue"},
      {"s3cr+t/v=lue", "s3cr%2Bt/v%3Dlue"},
      {"s3cr+t/v=lue", "s3cr%2bt%2fv%3dlue"},
      {"s3cr+t/v=lue", "s3cr%2bt/v%3dlue"},
      // Any character may be escaped, as Java's writers escape '=' and '/'.
      {"Zq9/xT=k4wR7", "Zq9\\u002fxT\\u003dk4wR7"},
      {"Zq9/xT=k4wR7", "\\u005aq9\\/xT\\u003Dk4wR7"},
      {"Zq9/xT=k4wR7", "Zq9%2FxT\\u003dk4wR7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echoed);
    SecretMask mask;
    mask.add_authorization(c.secret);
    EXPECT_EQ(mask.apply("{\"error\": \"bad credentials \\\"" + c.echoed + "\\\"\"}"),
              "{\"error\": \"bad credentials \\\"***\\\"\"}");
  }
}

// A secret is searched for in a decoded copy of the text and from a long
// enough start on: a server may echo it escaped in any way, or cut short.
// The start is at least 8 characters and at least half the secret, so
// ordinary words that begin like a secret stay.
TEST(SecretMask, FindsSecretsDecodedAndFromALongStart) {
  SecretMask mask;
  mask.add_authorization("Bearer Zq9/xT=k4wR7-Mn2pLs8Vb");
  mask.add("client-secret-value");
  mask.add("Sh0rtKey");  // 8 characters: found whole only
  mask.add("Ab<cd%41efGhIjKlMnOp");
  mask.add("password123");
  mask.add("QwErTyUiOpAsDfGhJk7/Lz=9xC2vB");
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      // Cut short: as far as the echo agrees with the secret.
      {"invalid \"Bearer Zq9/xT=k4wR7-...\"", "invalid \"Bearer ***...\""},
      {"invalid \"Bearer Zq9\\u002fxT\\u003dk4wR7-...\"", "invalid \"Bearer ***...\""},
      {"client-secret-v? no", "***? no"},
      {"client-secret-value2", "***2"},
      // Shorter than half of the secret, or than 8 characters: kept.
      {"Bearer Zq9/xT=k4 and client-se", "Bearer Zq9/xT=k4 and client-se"},
      {"Sh0rtKe Sh0rtKeys", "Sh0rtKe ***s"},
      // A cut echo is hidden with or without a mark of the cut after it,
      // also where its start is all letters: hiding a secret comes before
      // keeping a word that begins like it ("The *** grant").
      {"token QwErTyUiOpAsDfGhJk is bad", "token *** is bad"},
      {"(QwErTyUiOpAsDfGhJk) <QwErTyUiOpAsDfGh>", "(***) <***>"},
      {"The password grant", "The *** grant"},
      // The Authorization value's scheme is a word: "Bearer " and a start
      // of the credentials shorter than their least part stay.
      {"Bearer Zq9 and Bearer token", "Bearer Zq9 and Bearer token"},
      // A literal "%41" in a secret, where a JSON writer escapes another
      // character, or encoded.
      {"got \"Ab\\u003ccd%41efGhIjKlMnOp\"", "got \"***\""},
      {"got Ab%3Ccd%2541efGhIj...", "got ***..."},
      // Escaped characters around a secret, of one to four bytes decoded,
      // stay, and so do escapes that decode to nothing.
      {"\\u00e9Zq9\\u002FxT=k4wR7\\ud83d\\udd11%41 \\ud83d \\q %zz \\u12",
       "\\u00e9***\\ud83d\\udd11%41 \\ud83d \\q %zz \\u12"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.apply(c.text), c.masked) << c.text;
}

// The credentials of an Authorization value however it is spelt: after the
// scheme and all its blanks, the whole value without a scheme, and each
// auth-param's value, quoted or not.
TEST(SecretMask, FindsTheCredentialsOfEverySpelling) {
  struct Case {
    std::string value;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"Bearer \t Zq9xTk4wR7pL2mN8", "got Zq9xTk4wR7p...", "got ***..."},
      {"Zq9xTk4wR7pL2mN8", "got Zq9xTk4wR7p...", "got ***..."},
      {"Token key=Zq9xTk4wR7pL2mN8", "got key=Zq9xTk4wR7p... Zq9xTk4wR7p", "got ***... ***"},
      {"Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"",
       "response=\"6629fae49393a0539745...\" for alice", "response=\"***...\" for alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SecretMask mask;
    mask.add_authorization(c.value);
    EXPECT_EQ(mask.apply(c.text), c.masked);
  }
}

// A password typed raw, with the characters that end an address early for a
// parser, is masked whole by the address's structure: by a mask that knows
// the address and by one that does not. Every password gives the same text.
TEST(SecretMask, RawPasswordsAreMaskedByStructure) {
  const std::string passwords[] = {"S3cr/t-pw", "S3cr#t-pw", "S3cr?t-pw", "S3cr\\t-pw",
                                   "S3cr@t-pw", "S3cr:t-pw", "S3cr t-pw", "S3cr't-pw",
                                   "a/b",       "@",         "/#?\\@:"};
  struct Form {
    std::string before;  // the address up to its password
    std::string after;   // from the '@' on
  };
  const Form forms[] = {{"http://alice:", "@proxy:3128"},
                        {"alice:", "@proxy:3128"},
                        {"socks5h://alice:", "@[::1]:1080"},
                        {"https://:", "@proxy"},
                        {"http://alice@corp.example:", "@proxy:3128"},
                        {"http://al[ice:", "@127.0.0.1:99999"},
                        {"ftp://al[ice:", "@proxy:21"},
                        {"[alice:", "@proxy:3128"}};
  // How libcurl and the transport quote an address.
  const std::string quotes[] = {
      "Unsupported proxy syntax in '{}'",
      "error trying to connect: Unsupported proxy scheme for '{}' for url "
      "(https://engine.example/api)",
      "({})"};
  for (const Form& form : forms) {
    for (const std::string& quote : quotes) {
      const std::size_t hole = quote.find("{}");
      auto quoted = [&](const std::string& password) {
        std::string text = quote;
        text.replace(hole, 2, form.before + password + form.after);
        return text;
      };
      const std::string masked = quoted("***");
      for (const std::string& password : passwords) {
        const std::string address = form.before + password + form.after;
        SCOPED_TRACE(quoted(password));
        SecretMask knows;
        knows.add_address_password(address);
        EXPECT_EQ(knows.apply(quoted(password)), masked);
        // Blanks and quotes end a word: only the mask that knows the
        // address finds the '@' past them.
        if (password.find_first_of(" '") != std::string::npos) continue;
        EXPECT_EQ(SecretMask().apply(quoted(password)), masked);
      }
    }
  }
}

// libcurl cuts its error texts at 255 bytes. Wherever the cut falls, no part
// of a known password shows: two passwords of one length, alike at no
// position, give the same text for every cut.
TEST(SecretMask, TextsCutInsideAPasswordShowNoneOfIt) {
  struct Case {
    std::string before;
    std::string password;
    std::string other;  // the same length, differing everywhere
    std::string after;
  };
  const std::string token(421, 'T');
  const std::string other_token(421, 'u');
  const Case cases[] = {
      {"http://" + std::string(200, 'n') + ":", "Qz9/Xk#7?Wv\\Jm@5", "aB1!cD2$eF3%gH4^",
       "@proxy.example:3128"},
      {"alice:", "Qz9/Xk#7?Wv\\Jm@5", "aB1!cD2$eF3%gH4^", "@proxy.example:3128"},
      {"http://user:", token, other_token, "@proxy.example:3128"},
      {"http://u:", "pw", "qx", "@h"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.password.size(), c.other.size());
    const std::string quote = "Unsupported proxy syntax in '";
    for (std::size_t cut = quote.size() + c.before.size() - 2;
         cut <= quote.size() + c.before.size() + c.password.size() + c.after.size() + 2; ++cut) {
      auto description = [&](const std::string& password) {
        SecretMask mask;
        mask.add_address_password(c.before + password + c.after);
        const std::string libcurl = (quote + c.before + password + c.after + "'").substr(0, cut);
        return mask.apply("error trying to connect: " + libcurl +
                          " for url (https://engine.example/api)");
      };
      const std::string text = description(c.password);
      SCOPED_TRACE(text);
      EXPECT_EQ(text, description(c.other));
      EXPECT_EQ(text.find(c.password.substr(0, 2)), std::string::npos);
    }
  }
}

// Short secrets are no longer searched for: ordinary words stay, and so do
// addresses without a password. Long ones are still found anywhere.
TEST(SecretMask, ShortSecretsLeaveWordsAloneLongOnesAreFound) {
  SecretMask mask;
  mask.add("to");
  mask.add("http");
  mask.add_authorization("Bearer 127");
  for (const char* address : {"http://u:0.1@h", "http://u:port@h", "u:3128@h"}) {
    mask.add_address_password(address);
  }
  const std::string kept[] = {
      "error trying to connect: Failed to connect to 127.0.0.1 port 3128 after 0 ms: Connection "
      "refused for url (http://127.0.0.1:9/)",
      "Could not resolve proxy: proxy for url (http://[::1]:3128/a:b@c)",
      "http://u@proxy:3128 and http://proxy:3128/ and user@example.org",
  };
  for (const std::string& text : kept) EXPECT_EQ(mask.apply(text), text);

  mask.add("eyJhbGciOiJIUzI1NiJ9.payload.signature");
  mask.add_authorization("Basic YWxpY2U6c2VjcmV0");
  EXPECT_EQ(mask.apply("token=xeyJhbGciOiJIUzI1NiJ9.payload.signaturex, YWxpY2U6c2VjcmV0."),
            "token=x***x, ***.");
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
  EXPECT_EQ(mask.apply("'u:proxy-pw-1@x' https://u:proxy-pw-2@y https://a:address-pw@z"),
            "'u:***@x' https://u:***@y https://a:***@z");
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
