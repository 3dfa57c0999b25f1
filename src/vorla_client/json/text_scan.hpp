// The lexical pieces of JSON text shared by the pull reader and the
// document reader, so that both accept the same texts, classify numbers the
// same way and fail with the same message at the same byte.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "vorla_base/ascii.hpp"
#include "vorla_base/utf8.hpp"

namespace vorla_client::json::scan {

using vorla_base::ascii::is_digit;

// A failure: the message and the byte it points at.
struct Fault {
  std::string_view message;
  const unsigned char* at;
};

// ---------------------------------------------------------------------------
// Numbers

enum class NumberKind : std::uint8_t { Unsigned, Negative, Double, Error };

struct Number {
  NumberKind kind;
  const unsigned char* end;  // past the literal
  std::uint64_t u;
  std::int64_t i;
  double d;
  Fault fault;
};

// Whether a number literal that from_chars found out of range is too large
// (rather than too small, which reads as zero): the decimal exponent of its
// first significant digit decides.
bool literal_too_large(std::string_view literal) noexcept;

namespace detail {
// Powers of ten that doubles hold exactly.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace detail

// The number literal at p (a minus sign or a digit); integers without
// fraction or exponent that fit 64 bits are Unsigned or Negative, every
// other number (-0 included) a Double.
inline Number number(const unsigned char* p, const unsigned char* const end) noexcept {
  Number n{};
  const unsigned char* const start = p;
  const auto fail = [&n](std::string_view message, const unsigned char* at) {
    n.kind = NumberKind::Error;
    n.fault = {message, at};
    return n;
  };
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return fail("EOF while parsing a value", p);
  // All digits of the mantissa, leading zeros dropped, as long as 19 fit;
  // `exponent` then scales it to the value.
  std::uint64_t mantissa = 0;
  int significant = 0;
  bool int_overflow = false;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail("invalid number", p);
  } else if (is_digit(*p)) {
    const unsigned char* const first = p;
    while (p < end && is_digit(*p)) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    significant = static_cast<int>(p - first > 20 ? 20 : p - first);
    // Up to 19 digits always fit; past that, ask the exact converter.
    if (p - first > 19) {
      const auto r = std::from_chars(reinterpret_cast<const char*>(first),
                                     reinterpret_cast<const char*>(p), mantissa);
      int_overflow = r.ec != std::errc();
    }
  } else {
    return fail("invalid number", p);
  }
  bool integer = true;
  long long exponent = 0;
  if (p < end && *p == '.') {
    integer = false;
    ++p;
    if (p == end) return fail("EOF while parsing a value", p);
    if (!is_digit(*p)) return fail("invalid number", p);
    const unsigned char* const first = p;
    while (p < end && is_digit(*p)) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (significant < 20 && (mantissa != 0 || digit != 0)) {
        if (significant < 19) mantissa = mantissa * 10 + digit;
        ++significant;
      }
      ++p;
    }
    exponent = -(p - first);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    const bool minus = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return fail("EOF while parsing a value", p);
    if (!is_digit(*p)) return fail("invalid number", p);
    long long e = 0;
    while (p < end && is_digit(*p)) {
      if (e < 1'000'000) e = e * 10 + (*p - '0');
      ++p;
    }
    exponent += minus ? -e : e;
  }
  n.end = p;
  if (integer && !int_overflow) {
    if (!negative) {
      n.kind = NumberKind::Unsigned;
      n.u = mantissa;
      return n;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (mantissa != 0 && mantissa <= kMinMagnitude) {
      n.kind = NumberKind::Negative;
      n.i = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(mantissa);
      return n;
    }
    // -0 and integers beyond 64 bits read as doubles.
  }
  n.kind = NumberKind::Double;
  // Exact when the digits and the power of ten are both exact doubles: one
  // correctly rounded operation gives the nearest double.
  if (significant <= 19 && !int_overflow) {
    if (mantissa == 0) {
      n.d = negative ? -0.0 : 0.0;
      return n;
    }
    if (mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      const double m = static_cast<double>(mantissa);
      const double d = exponent >= 0 ? m * detail::kExactPowers[exponent]
                                     : m / detail::kExactPowers[-exponent];
      n.d = negative ? -d : d;
      return n;
    }
  }
  const char* const literal = reinterpret_cast<const char*>(start);
  const std::size_t length = static_cast<std::size_t>(p - start);
  const auto r = std::from_chars(literal, literal + length, n.d);
  if (r.ec == std::errc::result_out_of_range) {
    if (literal_too_large({literal, length})) return fail("number out of range", start);
    n.d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != literal + length) {
    return fail("invalid number", start);
  }
  return n;
}

namespace detail {
// The decimal digits held one per byte in x (values 0 to 9, the first in
// the lowest byte) as one number.
inline std::uint64_t eight_digits(std::uint64_t x) noexcept {
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFULL;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFULL;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFFULL;
}
inline constexpr std::uint64_t kPowers10[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};
}  // namespace detail

// The run of decimal digits at p, eight at a time where eight bytes are
// left: m becomes m * 10^count + their value (modulo 2^64). Gives the end
// of the run.
inline const unsigned char* digit_run(const unsigned char* p, const unsigned char* const end,
                                      std::uint64_t& m) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t x = w ^ 0x3030303030303030ULL;  // digits become 0 to 9
      // The high bit of every byte that is not below 10 (no carry leaves a
      // byte: at most 0x7F + 0x76).
      const std::uint64_t other =
          (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
      if (other == 0) {
        m = m * 100000000 + detail::eight_digits(x);
        p += 8;
        continue;
      }
      const int count = std::countr_zero(other) / 8;
      if (count > 0) {
        m = m * detail::kPowers10[count] + detail::eight_digits(x << (8 * (8 - count)));
        p += count;
      }
      return p;
    }
  }
  while (p < end && is_digit(*p)) {
    m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  return p;
}

// The common numbers, inline: at most 19 digits and no exponent. Gives the
// end of the literal with the class and the bits (the double's for
// doubles), or null when `number` must decide (which also finds every
// fault).
inline const unsigned char* quick_number(const unsigned char* p, const unsigned char* const end,
                                         NumberKind& kind, std::uint64_t& bits) noexcept {
  const unsigned char* const start = p;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  const unsigned char* const first = p;
  std::uint64_t m = 0;
  p = digit_run(p, end, m);
  const std::ptrdiff_t digits = p - first;
  if (digits == 0 || digits > 19 || (*first == '0' && digits > 1)) return nullptr;
  if (p == end || (*p != '.' && *p != 'e' && *p != 'E')) {
    if (!negative) {
      kind = NumberKind::Unsigned;
      bits = m;
      return p;
    }
    // -0 reads as a double; below -2^63 does not fit.
    if (m == 0 || m > (std::uint64_t{1} << 63)) return nullptr;
    kind = NumberKind::Negative;
    bits = ~m + 1;  // two's complement of the magnitude
    return p;
  }
  if (*p != '.') return nullptr;
  const unsigned char* const fraction = ++p;
  p = digit_run(p, end, m);
  const std::ptrdiff_t fraction_digits = p - fraction;
  if (fraction_digits == 0 || digits + fraction_digits > 19 ||
      (p < end && (*p == 'e' || *p == 'E'))) {
    return nullptr;
  }
  double d;
  if (m <= (std::uint64_t{1} << 53)) {
    // Exact digits over an exact power of ten (at most 10^18): one
    // correctly rounded division.
    d = static_cast<double>(m) / detail::kExactPowers[fraction_digits];
    d = negative ? -d : d;
  } else {
    // More digits than a double holds: the standard conversion rounds the
    // literal, whose extent and form are known by now.
    const char* const literal = reinterpret_cast<const char*>(start);
    const auto r = std::from_chars(literal, reinterpret_cast<const char*>(p), d);
    if (r.ec != std::errc() || r.ptr != reinterpret_cast<const char*>(p)) return nullptr;
  }
  kind = NumberKind::Double;
  bits = std::bit_cast<std::uint64_t>(d);
  return p;
}

// ---------------------------------------------------------------------------
// Strings

// Length of the well-formed UTF-8 sequence of a non-ASCII lead byte at
// p[0], or 0 (overlong forms, surrogates and code points beyond U+10FFFF
// are ill-formed).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b0 = p[0];
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return static_cast<std::size_t>(end - p) > i && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Past the run of well-formed non-ASCII sequences at p (whose first byte is
// at least 0x80), up to the next ASCII byte; on ill-formed UTF-8, `fault`
// is set and the ill-formed byte's position returned.
inline const unsigned char* utf8_run(const unsigned char* p, const unsigned char* end,
                                     Fault& fault) noexcept {
  while (p < end && *p >= 0x80) {
    const std::size_t len = utf8_sequence(p, end);
    if (len == 0) {
      fault = {"invalid UTF-8 in string", p};
      return p;
    }
    p += len;
  }
  return p;
}

// Decodes the escape whose backslash is at p into `out` (at most four
// bytes); gives the byte after the escape, or null with `fault` set.
inline const unsigned char* escape(const unsigned char* p, const unsigned char* end, char*& out,
                                   Fault& fault) noexcept {
  const unsigned char* const backslash = p++;
  if (p == end) {
    fault = {"EOF while parsing a string", end};
    return nullptr;
  }
  char simple = 0;
  switch (*p) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default:
      fault = {"invalid escape", p};
      return nullptr;
  }
  ++p;
  if (simple != 0) {
    *out++ = simple;
    return p;
  }
  const auto hex4 = [&](std::uint32_t& value) {
    if (end - p < 4) {
      fault = {"EOF while parsing a string", end};
      return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      const int digit = vorla_base::ascii::hex_value(*p);
      if (digit < 0) {
        fault = {"invalid escape", p};
        return false;
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  };
  std::uint32_t cp;
  if (!hex4(cp)) return nullptr;
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    fault = {"lone trailing surrogate in hex escape", backslash};
    return nullptr;
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (p == end || (end - p == 1 && *p == '\\')) {
      fault = {"EOF while parsing a string", end};
      return nullptr;
    }
    if (p[0] != '\\' || p[1] != 'u') {
      fault = {"lone leading surrogate in hex escape", backslash};
      return nullptr;
    }
    p += 2;
    std::uint32_t low;
    if (!hex4(low)) return nullptr;
    if (low < 0xDC00 || low > 0xDFFF) {
      fault = {"lone leading surrogate in hex escape", backslash};
      return nullptr;
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  out = vorla_base::utf8::put(out, cp);
  return p;
}

}  // namespace vorla_client::json::scan
