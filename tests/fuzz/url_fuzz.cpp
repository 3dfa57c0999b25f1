// Any bytes as a server address: the parser accepts or names a fault,
// never crashes; what it accepts serializes to text that parses again to
// the same serialization. The shown form never breaks a line. Whatever the
// parser makes of a text, nothing typed from the first ':' after "//" (or
// the start) to the last '@' is shown, nor the parser's password; the
// shown serialization of an accepted address hides exactly that and
// nothing more; nor does a request's address as texts show it, whatever
// it is sent as. A raw password the parser would misread is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine_client/http/http_client.hpp"
#include "engine_client/url/url.hpp"
#include "fuzz_check.hpp"
#include "vorla_base/ascii.hpp"

namespace {

struct Floor {
  std::size_t begin = 0;  // past the ':'
  std::size_t end = 0;    // the last '@'
};

namespace ascii = vorla_base::ascii;

bool is_scheme_char(char c) {
  return ascii::is_alnum(c) || c == '+' || c == '-' || c == '.';
}
bool is_slash(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == '/' || text[at] == '\\');
}

// What must be hidden of a text of printable ASCII without blanks: from the
// first ':' past "scheme://" (or the start) to the last '@', unless a
// bracketed host comes first ("http://[::1]:8/a@b" is an address as typed).
std::optional<Floor> floor_of(std::string_view text) {
  std::size_t start = 0;
  std::size_t s = 0;
  if (!text.empty() && ascii::is_alpha(text[0])) {
    while (s < text.size() && is_scheme_char(text[s])) ++s;
    if (s < text.size() && text[s] == ':' && is_slash(text, s + 1) && is_slash(text, s + 2)) {
      start = s + 1;
      while (is_slash(text, start)) ++start;
    }
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (text.substr(start).starts_with('[') && text.find(']', start) < at) return std::nullopt;
  const std::size_t colon = text.find(':', start);
  // An empty password ("https://user:@h") has nothing to hide.
  if (colon == std::string_view::npos || colon + 1 >= at) return std::nullopt;
  return Floor{colon + 1, at};
}

// `shown` is `text` with one span from at most `floor.begin` to at least
// `floor.end` written as "***". `text` holds no '*' and nothing a shown
// form escapes, so the span begins where the two first differ.
void check_hidden(std::string_view text, std::string_view shown, Floor floor) {
  std::size_t same = 0;
  while (same < text.size() && same < shown.size() && text[same] == shown[same]) ++same;
  check(same <= floor.begin);
  check(shown.substr(same).starts_with("***"));
  const std::string_view after = shown.substr(same + 3);
  check(after.size() <= text.size() - floor.end);
  check(text.ends_with(after));
}

// A request's address is shown as sent where that hides no more than the
// text, so it is checked with a marker: put into the floor where each of
// its parts begins, it never shows, in any case.
void check_sent_hides(std::string_view text, Floor floor) {
  constexpr std::string_view kMarker = "qzx";
  if (ascii::lowered(text).find(kMarker) != std::string::npos) return;
  int tried = 0;
  for (std::size_t at = floor.begin; at <= floor.end && tried < 16; ++at) {
    if (at != floor.begin && at != floor.end &&
        std::string_view("/\\?#@;").find(text[at - 1]) == std::string_view::npos) {
      continue;
    }
    ++tried;
    const std::string marked =
        std::string(text.substr(0, at)) + "QZX" + std::string(text.substr(at));
    check(ascii::lowered(engine_client::http::shown_address(marked)).find(kMarker) ==
          std::string::npos);
  }
}

bool plain_ascii(std::string_view text) {
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '*') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = engine_client::shown_url(text);
  for (char c : shown) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  if (plain_ascii(text)) {
    if (const auto floor = floor_of(text)) {
      check_hidden(text, shown, *floor);
      check_sent_hides(text, *floor);
    }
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
  // One without a password may still read as a user name with a '/' in
  // it ("http://h/a:b@c"): refused then.
  const bool accepted = engine_client::check_written_password(href).ok();
  check(accepted || url->password.empty());
  if (!accepted || !url->host || url->host->serialize().empty()) return 0;
  // The serialization writes the user name percent-encoded, so its first
  // ':' begins the password, and the floor is all that is hidden: with a
  // password, that password and any path up to a later '@'; without one,
  // a port or path up to an '@' ("https://h:8443/v1/a@b").
  std::string expected = href;
  if (const auto floor = floor_of(href)) {
    expected = href.substr(0, floor->begin) + "***" + href.substr(floor->end);
  } else {
    check(url->password.empty());
  }
  if (!url->password.empty()) {
    const std::string before = url->scheme + "://" + url->username + ":";
    check(href.starts_with(before + url->password + "@"));
    check(expected.starts_with(before + "***@"));
  }
  check(engine_client::shown_url(href) == expected);
  return 0;
}
