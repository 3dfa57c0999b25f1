// Many bytes at a time: finding the bytes of a text that a JSON string
// cannot hold as they are, and the end of a whitespace run. Shared by the
// text readers and the writers.
//
// Two implementations of each scan: 16 bytes per step with SSE2 (always
// present on x86-64, also under MSVC and MinGW), and a portable one, eight
// bytes per step in a 64-bit word on little-endian machines and a byte at a
// time elsewhere. Both are always compiled so that tests can compare them;
// the plain names pick the best one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// VORLA_JSON_PORTABLE builds the portable scans only (the tests build the
// JSON core that way too, so that path stays correct on x86-64 hosts).
#if !defined(VORLA_JSON_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define VORLA_JSON_SSE2 1
#include <emmintrin.h>
#else
#define VORLA_JSON_SSE2 0
#endif

namespace vorla_client::json::byte_scan {

inline constexpr bool kHaveSse2 = VORLA_JSON_SSE2 != 0;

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

inline bool is_special(unsigned char c, bool non_ascii) noexcept {
  return c < 0x20 || c == '"' || c == '\\' || (non_ascii && c >= 0x80);
}

inline bool is_space(unsigned char c) noexcept {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// The first byte at or after p that is special (see special_bytes), or end.
inline const unsigned char* find_special_portable(const unsigned char* p, const unsigned char* end,
                                                  bool non_ascii) noexcept {
  if constexpr (kEnabled) {
    while (end - p >= 8) {
      const std::uint64_t special = special_bytes(load(p), non_ascii);
      if (special != 0) return p + first_flagged(special);
      p += 8;
    }
  }
  while (p < end && !is_special(*p, non_ascii)) ++p;
  return p;
}

// The first byte at or after p that is not JSON whitespace, or end.
inline const unsigned char* skip_space_portable(const unsigned char* p,
                                                const unsigned char* end) noexcept {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// Copies the bytes from p up to the first special one (see special_bytes)
// to `out` and gives that byte's position (or end); `out` advances by the
// bytes copied. `out` must have room for the copied bytes plus 16.
inline const unsigned char* copy_plain_portable(const unsigned char* p, const unsigned char* end,
                                                char*& out, bool non_ascii) noexcept {
  if constexpr (kEnabled) {
    while (end - p >= 8) {
      const std::uint64_t w = load(p);
      std::memcpy(out, &w, 8);
      const std::uint64_t special = special_bytes(w, non_ascii);
      if (special != 0) {
        const int n = first_flagged(special);
        out += n;
        return p + n;
      }
      p += 8;
      out += 8;
    }
  }
  while (p < end && !is_special(*p, non_ascii)) *out++ = static_cast<char>(*p++);
  return p;
}

#if VORLA_JSON_SSE2
// Bits of the 16 bytes at p that are special.
inline unsigned special_mask16(__m128i v, bool non_ascii) noexcept {
  // Signed compare: bytes 0x80 and above read as negative, so "below 0x20"
  // must exclude them explicitly.
  const __m128i control = _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()),
                                           _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), backslash)));
  if (non_ascii) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return mask;
}

inline const unsigned char* find_special_sse2(const unsigned char* p, const unsigned char* end,
                                              bool non_ascii) noexcept {
  while (end - p >= 16) {
    const unsigned mask =
        special_mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), non_ascii);
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  return find_special_portable(p, end, non_ascii);
}

inline const unsigned char* copy_plain_sse2(const unsigned char* p, const unsigned char* end,
                                            char*& out, bool non_ascii) noexcept {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Stored whole before looking: the bytes past the special one are
    // overwritten by what follows.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned mask = special_mask16(v, non_ascii);
    if (mask != 0) {
      const int n = std::countr_zero(mask);
      out += n;
      return p + n;
    }
    p += 16;
    out += 16;
  }
  return copy_plain_portable(p, end, out, non_ascii);
}

inline const unsigned char* skip_space_sse2(const unsigned char* p,
                                            const unsigned char* end) noexcept {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
    if (other != 0) return p + std::countr_zero(other);
    p += 16;
  }
  return skip_space_portable(p, end);
}
#endif

inline const unsigned char* find_special(const unsigned char* p, const unsigned char* end,
                                         bool non_ascii) noexcept {
#if VORLA_JSON_SSE2
  return find_special_sse2(p, end, non_ascii);
#else
  return find_special_portable(p, end, non_ascii);
#endif
}

inline const unsigned char* copy_plain(const unsigned char* p, const unsigned char* end,
                                       char*& out, bool non_ascii) noexcept {
#if VORLA_JSON_SSE2
  return copy_plain_sse2(p, end, out, non_ascii);
#else
  return copy_plain_portable(p, end, out, non_ascii);
#endif
}

inline const unsigned char* skip_space(const unsigned char* p, const unsigned char* end) noexcept {
  // Most values follow their separator directly, or after one space.
  if (p < end && !is_space(*p)) return p;
#if VORLA_JSON_SSE2
  return skip_space_sse2(p, end);
#else
  return skip_space_portable(p, end);
#endif
}

}  // namespace vorla_client::json::byte_scan
