// Decimal digits written straight into a buffer, two at a time: shared by
// the writers' integers and doubles.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorla_client::json::digits {

// "00" to "99".
inline constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline void put_pair(char* out, std::uint64_t v) noexcept {
  std::memcpy(out, &kPairs[static_cast<std::size_t>(v) * 2], 2);
}

// Exactly four digits of v (below 10^4), leading zeros included.
inline void put_four(char* out, std::uint64_t v) noexcept {
  put_pair(out, v / 100);
  put_pair(out + 2, v % 100);
}

// Exactly eight digits of v (below 10^8), leading zeros included.
inline void put_eight(char* out, std::uint64_t v) noexcept {
  const std::uint64_t high = v / 10000;
  const std::uint64_t low = v % 10000;
  put_four(out, high);
  put_four(out + 4, low);
}

// The number of decimal digits of v.
inline int count(std::uint64_t v) noexcept {
  static constexpr std::uint64_t kPowers[] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};
  // floor(log10(2) * bit length) is the count or one less.
  const int guess = ((64 - std::countl_zero(v | 1)) * 1233) >> 12;
  return guess + (v >= kPowers[guess] ? 1 : 0);
}

// The one or two digits of v (below 100) without a branch on which: a lone
// digit is the second byte of its pair, copied with the byte after it,
// which the caller overwrites. Gives the end.
inline char* put_leading_pair(char* out, std::uint64_t v) noexcept {
  const std::size_t lone = v < 10 ? 1 : 0;
  std::memcpy(out, &kPairs[static_cast<std::size_t>(v) * 2 + lone], 2);
  return out + 2 - lone;
}

// v in decimal at `out` (room for 20 bytes, which may all be written);
// gives its end.
inline char* put_unsigned(char* out, std::uint64_t v) noexcept {
  // Up to four digits without a branch on an odd count.
  if (v < 100) return put_leading_pair(out, v);
  if (v < 10000) {
    out = put_leading_pair(out, v / 100);
    put_pair(out, v % 100);
    return out + 2;
  }
  char* const end = out + count(v);
  char* p = end;
  while (v >= 100) {
    p -= 2;
    put_pair(p, v % 100);
    v /= 100;
  }
  if (v >= 10) {
    put_pair(p - 2, v);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// i in decimal at `out` (room for 20 bytes); gives its end.
inline char* put_signed(char* out, std::int64_t i) noexcept {
  if (i >= 0) return put_unsigned(out, static_cast<std::uint64_t>(i));
  *out = '-';
  return put_unsigned(out + 1, 0 - static_cast<std::uint64_t>(i));
}

}  // namespace vorla_client::json::digits
