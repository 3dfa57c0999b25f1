// Any bytes as a server address: the parser accepts or names a fault,
// never crashes; what it accepts serializes to text that parses again to
// the same serialization. The shown form never breaks a line, and the
// shown serialization has the password (at least) as ***.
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
  if (!url->password.empty()) {
    // The password ends at the text's last '@' of the address, not the
    // parser's: an '@' later in the path may close a raw password, so the
    // shown form may hide more than the parser's password, never less.
    const std::string hidden = url->scheme + "://" + url->username + ":***@";
    check(engine_client::shown_url(href).starts_with(hidden));
  }
  return 0;
}
