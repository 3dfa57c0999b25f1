// Eight bytes at a time: finding the bytes of a text that a JSON string
// cannot hold as they are. Shared by the text reader and the writers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorla_client::json::byte_scan {

// Word-at-a-time scanning needs the first byte in the low bits.
inline constexpr bool kEnabled = std::endian::native == std::endian::little;

inline std::uint64_t load(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// One bit (the high bit of the byte) for each byte of the word below 0x20,
// a quote or a backslash, and with `non_ascii` also at least 0x80. Exact
// per byte, so the first one is found from the lowest set bit.
inline std::uint64_t special_bytes(std::uint64_t w, bool non_ascii) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  const std::uint64_t below_space = ~((w & kLow7) + kOnes * (0x80 - 0x20)) & ~w & ~kLow7;
  return (non_ascii ? w & ~kLow7 : 0) | below_space | zero_bytes(w ^ (kOnes * '"')) |
         zero_bytes(w ^ (kOnes * '\\'));
}

// Index of the first flagged byte of a non-zero mask.
inline int first_flagged(std::uint64_t mask) noexcept {
  return std::countr_zero(mask) / 8;
}

}  // namespace vorla_client::json::byte_scan
