// Any bytes as a server address: the parser accepts or names a fault,
// never crashes; what it accepts serializes to text that parses again to
// the same serialization. The shown form never breaks a line; the shown
// serialization of an address with a host has exactly the password as
// ***, and one without a password is shown as it is unless it is refused.
// A raw password the parser would misread is refused, never shown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_client/url/url.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char c : engine_client::shown_url(text)) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  auto url = engine_client::parse_url(text);
  if (!url) {
    check(!url.message().empty());
    return 0;
  }
  const std::string href = url->href();
  auto again = engine_client::parse_url(href);
  check(again.ok());
  check(again->href() == href);
  // The serialization writes a password percent-encoded, so it is read as
  // typed: what is hidden of an address with a host is the parser's
  // password and nothing else. (Without a host, "user:…@" is hidden as a
  // scheme-less proxy address's password would be.)
  // One without a password may still read as a user name with a '/' in
  // it ("http://h/a:b@c"): refused then, so it is shown by structure.
  const bool accepted = engine_client::check_written_password(href).ok();
  check(accepted || url->password.empty());
  if (!accepted || !url->host || url->host->serialize().empty()) return 0;
  std::string expected = href;
  if (!url->password.empty()) {
    const std::string before = url->scheme + "://" + url->username + ":";
    check(href.starts_with(before + url->password + "@"));
    expected = before + "***" + href.substr(before.size() + url->password.size());
  }
  check(engine_client::shown_url(href) == expected);
  return 0;
}
