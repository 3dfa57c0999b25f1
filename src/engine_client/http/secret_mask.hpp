// Takes the secrets a request carries out of the texts that describe it.
// libcurl's own error texts may quote an address whole, a proxy's password
// included; every failure text of the transport passes through the mask of
// its request before it leaves.
//
//   SecretMask mask;
//   mask.add_address_password("http://u:pw@[::1");
//   mask.apply("Unsupported proxy syntax in 'http://u:pw@[::1'");
//   // "Unsupported proxy syntax in 'http://u:***@[::1'"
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
  // Secrets this short are masked only where they stand apart (no ASCII
  // letter or digit on either side), so that a very short one does not cut
  // words apart; every longer one wherever it occurs.
  static constexpr std::size_t kShortSecret = 5;

  // The password of `address`'s userinfo, in each form a text may quote it
  // in: as written, percent-decoded, and percent-encoded as a parsed
  // address holds it. Nothing when the address has no password.
  void add_address_password(std::string_view address);
  // A secret as it is (the empty text is none).
  void add(std::string_view secret);

  // `text` with every occurrence of a secret written as "***"; occurrences
  // that overlap or touch become one.
  std::string apply(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;
};

// The secrets a request carries, as far as the transport knows them: the
// passwords of the proxies and of the address, the credentials of its
// Authorization headers, and the fields of a form body whose names hold
// "secret", "token" or "password" (as sent and decoded).
SecretMask secrets_of(const ProxySettings& proxies, const PreparedRequest& request);

}  // namespace engine_client::http
