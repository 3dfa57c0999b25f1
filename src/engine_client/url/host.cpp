// Host parsing: domains through IDNA (UTS #46, non-transitional, by
// libidn2), IPv4 in every number form the Standard allows, IPv6 with
// compression and an embedded IPv4 tail, and opaque hosts.
#include <idn2.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "engine_client/url/percent.hpp"
#include "engine_client/url/url.hpp"
#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace engine_client {

using vorla_base::Error;
using vorla_base::Result;
namespace ascii = vorla_base::ascii;

namespace {

Error fail(std::string_view message) {
  return Error{std::string(message)};
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds the control characters, DEL and '%' to the host set. A '%' that remains after
// percent_decode is refused: "a%25b" decodes to "a%b" and fails.
bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// Gives at least one part, so callers may use back() at once: "" gives one empty part, and "a."
// gives "a" and an empty one.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Large enough to tell "too big" apart; numbers saturate here.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // "0x" alone has no digits left at this point and so counts as 0.
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit_value = ascii::hex_value(c);
    if (digit_value < 0) return std::nullopt;
    const auto digit = static_cast<unsigned>(digit_value);
    if (digit >= radix) return std::nullopt;
    // The cap is applied at each digit, so the product stays below 2^45 and cannot overflow. 2^40
    // still exceeds every limit parse_ipv4 tests, the largest being 2^32.
    value = std::min(value * radix + digit, kSaturated);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits count even when they form no valid number: "a.09" fails as octal, yet it is sent to
  // parse_ipv4 and refused there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii::is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<Ipv4Address> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // One trailing dot is allowed; an empty part anywhere else fails in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(url_error::kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(url_error::kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(url_error::kInvalidIpv4);
  }
  // The last number fills the bytes the others leave.
  const unsigned free_bytes = static_cast<unsigned>(5 - numbers.size());
  // With two numbers, as in "1.2", three bytes are free and the last number must stay below 2^24.
  if (numbers.back() >= (std::uint64_t{1} << (8 * free_bytes)))
    return fail(url_error::kInvalidIpv4);
  // "1.2" gives 2 + (1 << 24), which is 1.0.0.2.
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4Address>(address);
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives '\0' past the end. The input may hold a real '\0' as well, so the callers also compare
  // the position with the size.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto failure = fail(url_error::kInvalidIpv6);

  if (at(p) == ':' && p < input.size()) {
    if (at(p + 1) != ':' || p + 1 >= input.size()) return failure;
    p += 2;
    // The "::" takes up one piece, left at zero, and `compress` is the index of the piece after
    // it.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return failure;
    if (input[p] == ':') {
      if (compress) return failure;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < input.size() && ascii::hex_value(input[p]) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(ascii::hex_value(input[p]));
      ++p;
      ++length;
    }
    if (p < input.size() && input[p] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return failure;
      // The digits just read as hexadecimal belong to the IPv4 tail, so the position goes back and
      // they are read again as decimal.
      p -= length;
      // The tail fills two pieces, so it can start no later than piece 6.
      if (piece > 6) return failure;
      int numbers_seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure;
          }
        }
        if (p >= input.size() || !ascii::is_digit(input[p])) return failure;
        while (p < input.size() && ascii::is_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a 0 means a leading zero, which is refused here although
            // parse_ipv4 takes it as octal.
            return failure;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure;
          ++p;
        }
        // Two numbers share a piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure;
      break;
    }
    if (p < input.size() && input[p] == ':') {
      ++p;
      // A single colon must be followed by something; "1::" gets past this because the second
      // colon is still to come.
      if (p >= input.size()) return failure;
    } else if (p < input.size()) {
      return failure;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. In "1::2" the 2 sits at index 2 and
    // `compress` is 2, so one swap exchanges it with the zero at index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure;
  }
  return address;
}

struct Idn2Free {
  void operator()(std::uint8_t* p) const noexcept { idn2_free(p); }
};

Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A label that starts with "xn--" sends even a pure ASCII name through libidn2, since
  // lower-casing alone would not check its encoded part.
  bool has_a_label = false;
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii::to_lower(label[0]) == 'x' && ascii::to_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      has_a_label = true;
  }
  std::string result;
  if (ascii && !has_a_label) {
    // Plain ASCII labels: IDNA processing only lower-cases them.
    result = domain;
    std::transform(result.begin(), result.end(), result.begin(), ascii::to_lower);
  } else {
    // libidn2 takes a C string here, so a '\0' would cut the name short unnoticed.
    if (domain.find('\0') != std::string::npos) return fail(url_error::kInvalidDomainCharacter);
    std::uint8_t* raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()), &raw,
                                  IDN2_NONTRANSITIONAL);
    // Takes ownership before the result code is looked at, so the buffer is freed on the error
    // path too.
    const std::unique_ptr<std::uint8_t, Idn2Free> out(raw);
    if (rc != IDN2_OK || !out) return fail(url_error::kInvalidIdn);
    result = reinterpret_cast<const char*>(out.get());
  }
  if (result.empty()) return fail(url_error::kInvalidIdn);
  // Tested on the result, so that characters brought in by the IDNA mapping are covered as well.
  if (std::any_of(result.begin(), result.end(), is_forbidden_domain_code_point))
    return fail(url_error::kInvalidDomainCharacter);
  return result;
}

}  // namespace

Result<Host> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(url_error::kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::move(address).error();
    return Host{*address};
  }
  if (opaque) {
    // '%' is not in this set, so an opaque host may keep its percent escapes; it is neither
    // decoded nor lower-cased.
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point))
      return fail(url_error::kInvalidDomainCharacter);
    std::string out;
    percent_encode(out, input, PercentEncodeSet::kC0Control);
    return Host{std::move(out)};
  }
  const std::string domain = percent_decode(input);
  // Decoding with replacement would give U+FFFD, which IDNA refuses.
  for (std::string_view rest = domain; !rest.empty();) {
    auto d = vorla_base::utf8::decode(rest);
    if (!d) return fail(url_error::kInvalidIdn);
    rest.remove_prefix(d->length);
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::move(ascii).error();
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::move(address).error();
    return Host{*address};
  }
  return Host{std::move(*ascii)};
}

std::string Host::serialize() const {
  if (const auto* domain = std::get_if<std::string>(&value)) return *domain;
  if (const auto* v4 = std::get_if<Ipv4Address>(&value)) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += std::to_string((*v4 >> shift) & 0xFF);
      if (shift) out += '.';
    }
    return out;
  }
  const Ipv6Address& v6 = std::get<Ipv6Address>(value);
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && v6[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and the starting length of 1
    // leaves a lone zero written out. Without a longer run best_start stays 8, which no index
    // matches.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && v6[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written one ':', so one more completes the "::"; at the very
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // The test comes after the digit is written, so a zero piece gives "0" and not an empty text.
    for (unsigned v = v6[i]; ; v >>= 4) {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      if (v < 0x10) break;
    }
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace engine_client
