// Absolute-URL parsing by the rules of the WHATWG URL Standard (no base
// URL: a relative reference is refused). Every request goes to the
// serialization of its parsed address, so the address checked is the one
// sent; records and error texts show addresses through `shown_url`.
//
//   auto url = parse_url("https://Example.COM:443/a/../b");
//   if (!url) return Error{"Invalid API URL: " + url.message()};
//   url->href();  // "https://example.com/b"
//   shown_url("https://u:pw@h/");  // "https://u:***@h/"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorla_base/result.hpp"

namespace engine_client {

// The parser's fault descriptions.
namespace url_error {
inline constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";
}  // namespace url_error

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

// A domain (ASCII after IDNA), an IPv4 or IPv6 address, or the opaque host
// of a non-special scheme; the empty text is the empty host.
struct Host {
  std::variant<std::string, Ipv4Address, Ipv6Address> value;
  std::string serialize() const;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  // Path segments; an opaque path is the one text in `opaque_path`.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
};

vorla_base::Result<Url> parse_url(std::string_view input);

// `text` as records and error texts show it: the password of its userinfo
// written as "***", and whatever would break a line (C0 controls, DEL,
// U+0085, U+2028, U+2029) percent-encoded; otherwise as written. Which part
// is the password: see `password_as_hidden`.
std::string shown_url(std::string_view text);

// The userinfo of one address found by its structure alone, as offsets into
// the address: after "scheme://" (or from the start, for the scheme-less
// "user:password@host"), the user runs to the first ':' and holds no blank
// (a '[' it begins with opens an IPv6 host where a ']' closes it before the
// last '@'); the password runs from there to the last '@'. So a user or
// password typed raw with '/', '?', '#', '\' or '@' in it is covered whole,
// where a parser ends the address early ("http://h/v1/a:S3cret@c" gives
// "S3cret"). Nothing without a ':' after the user and an '@' after that.
struct UserinfoSpan {
  std::size_t user = 0;      // where the user begins
  std::size_t password = 0;  // where the password begins, past the ':'
  std::size_t at = 0;        // the '@' that ends it
};
std::optional<UserinfoSpan> userinfo_by_structure(std::string_view address);

// Where the password of `address` lies, as texts hide it: the parser's
// password joined with all typed from the first ':' after "//" (or the
// start) to the last '@' (`userinfo_by_structure`, and the same from where
// the parser's authority begins), which is the floor whatever the parser
// reads: a raw password is hidden whole also where the parser takes it for
// a port, a path or a host (and "https://h:8443/v1/a@b" shows "8443/v1/a"
// hidden: it cannot be told from a password). Nothing when there is no
// password.
struct PasswordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<PasswordSpan> password_as_hidden(std::string_view address);

// Nothing unless `address` holds a raw user name or password that the
// parser misreads: '/', '?', '#' or (for special schemes) '\' in the user,
// or at the start of the password, ends the authority, so that
// "http://alice:/S3cret@host/" or "http://al/ice:S3cret@host/" would go to
// the host "alice" or "al" with the password in its path, however the
// address is spelt ("http:alice:…", tabs the parser drops). What the parser
// reads as a path of more than one part stands
// ("http://engine.local:/v1/users/me@example.com"). The failure names both
// readings (a path, query or fragment with an '@'; a user name or password
// with the '/', '?', '#' or '\' found) and the cure of each (%40; %2F, %3F,
// %23 or %5C), and shows the address with its password hidden.
vorla_base::Result<void> check_written_password(std::string_view address);

// The host parser on its own (`opaque` for non-special schemes).
vorla_base::Result<Host> parse_host(std::string_view input, bool opaque);

}  // namespace engine_client
