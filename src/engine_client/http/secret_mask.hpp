// Takes the secrets a request carries out of the texts that describe it.
// libcurl's own error texts may quote an address whole, a proxy's password
// included, and cut at 255 bytes; a server's error body may echo what it
// was sent. Every failure text of the transport passes through the mask of
// its request before it leaves, and so do quoted error bodies.
//
// Passwords in addresses are found by the address's structure, never by
// searching for them (a password that is a word would take that word out
// of every text): in any "scheme://user:…@host" and "user:…@host", what
// lies between the first ':' after "//" (or the word's start) and the last
// '@' is written "***", whatever it holds and however a parser reads it (so
// "https://h:8443/v1/a@b" shows "https://h:***@b" and "http://h/v1/a:b@c"
// shows "http://h/v1/a:***@c"; see password_as_hidden). A word without
// "scheme://" whose user would hold '/', '?' or '#' is no address
// ("sales/2024:Q1@eu" stays).
// For the addresses the mask is given, also where a text is cut inside the
// password. Other secrets (tokens, client secrets, Authorization values)
// are searched for, when they are long enough not to be ordinary words, in
// the text, in a copy with its JSON escapes decoded and in that copy
// percent-decoded, and from a long enough start on (an echo cut short).
//
//   SecretMask mask;
//   mask.add_address_password("http://u:S3cr/t@proxy:3128");
//   mask.apply("Unsupported proxy syntax in 'http://u:S3cr/t@proxy:3128'");
//   // "Unsupported proxy syntax in 'http://u:***@proxy:3128'"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine_client/http/http_client.hpp"
#include "engine_client/http/proxy_settings.hpp"

namespace engine_client::http {

class SecretMask {
 public:
  // Secrets this short are never searched for: they would take ordinary
  // words out of a text, and which word went would tell the secret. Where
  // they stand in an address, the structure masks them.
  static constexpr std::size_t kShortSecret = 5;

  // The password of `address`'s userinfo (password_as_hidden), known where
  // a text quotes it after its user in each form (as written,
  // percent-decoded, and percent-encoded as a parsed address holds it), so
  // that a text cut inside it shows none of it; and, where libcurl ends the
  // authority inside it, after the host libcurl reads, with or without the
  // port ("localhost/Qz9Kx@127.0.0.1:9" of "socks5://localhost:6/Qz9Kx@
  // 127.0.0.1:9"). Nothing when the address has no password.
  void add_address_password(std::string_view address);
  // A secret, found also where a text shows only a long enough start of it
  // (the empty text and short ones are none).
  void add(std::string_view secret);
  // The credentials of an Authorization value ("Basic …", "Bearer …"): the
  // whole value (whole only), what follows the scheme and its blanks (the
  // whole value where it has no blank), and each auth-param's value
  // ("Token key=…, other=\"…\"").
  void add_authorization(std::string_view value);

  // `text` with every password found by structure and every occurrence of
  // a secret written as "***"; parts that overlap or touch become one.
  std::string apply(std::string_view text) const;

 private:
  // The user of a known address and one form of its password.
  struct KnownPassword {
    std::string user;
    std::string password;
  };
  // A known address whose authority, as libcurl reads it (up to the first
  // '/', '?' or '#'), ends inside its password: the host libcurl reads, and
  // what is typed from there to the last '@', its port first.
  struct KnownHost {
    std::string host;
    std::string rest;      // ":6/Qz9Kx" of "localhost:6/Qz9Kx@127.0.0.1"
    std::size_t port = 0;  // the length of the port in `rest`, ':' included
  };
  // A secret, and how much of its start a text must show to be taken for it.
  struct Secret {
    std::string text;
    std::size_t least = 0;
  };
  void remember(std::string_view secret, std::size_t least);

  std::vector<KnownPassword> passwords_;
  std::vector<KnownHost> hosts_;
  std::vector<Secret> secrets_;
};

// The secrets a request carries, as far as the transport knows them: the
// passwords of the proxies and of the address, the credentials of its
// Authorization headers, and the fields of a form body whose names hold
// "secret", "token" or "password" (as sent and decoded).
SecretMask secrets_of(const ProxySettings& proxies, const PreparedRequest& request);
// The same for a request not yet sent, without proxies: what a server's
// answer may echo of it.
SecretMask secrets_of(const Request& request);

}  // namespace engine_client::http
