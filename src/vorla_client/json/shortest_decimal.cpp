#include "vorla_client/json/shortest_decimal.hpp"

#include <array>
#include <bit>
#include <cstddef>

namespace vorla_client::json {
namespace {

struct U128 {
  std::uint64_t hi;
  std::uint64_t lo;
};

U128 multiply(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  const Wide p = static_cast<Wide>(a) * b;
  return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
  const std::uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFF)};
#endif
}

// The powers of ten 10^e for e in [kMinPower, kMaxPower], each as the 128
// bits below and including its leading one, rounded down, plus one. Worked
// out while compiling, with exact integers of 32-bit limbs.
constexpr int kMinPower = -292;
constexpr int kMaxPower = 324;
using PowerTable = std::array<U128, kMaxPower - kMinPower + 1>;

constexpr PowerTable make_powers() {
  // 10^324 has 1077 bits; 2^1330 / 10^292 keeps more than 128.
  constexpr int kLimbs = 42;
  constexpr int kScale = 1330;
  using Big = std::array<std::uint32_t, kLimbs>;
  const auto limb = [](const Big& x, int i) -> std::uint64_t {
    return i >= 0 && i < kLimbs ? x[static_cast<std::size_t>(i)] : 0;
  };
  // The 64 bits of x from bit `pos` up (pos may be negative).
  const auto bits64 = [&limb](const Big& x, int pos) {
    const int i = pos >= 0 ? pos / 32 : -((-pos + 31) / 32);
    const int shift = pos - 32 * i;
    const std::uint64_t low = limb(x, i) | limb(x, i + 1) << 32;
    const std::uint64_t high = limb(x, i + 2);
    return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
  };
  const auto leading = [&bits64](const Big& x) {
    int top = kLimbs - 1;
    while (x[static_cast<std::size_t>(top)] == 0) --top;
    const int length = 32 * top + 32 - std::countl_zero(x[static_cast<std::size_t>(top)]);
    U128 g{bits64(x, length - 64), bits64(x, length - 128)};
    if (++g.lo == 0) ++g.hi;
    return g;
  };
  PowerTable table{};
  Big x{};
  x[0] = 1;
  for (int e = 0; e <= kMaxPower; ++e) {
    table[static_cast<std::size_t>(e - kMinPower)] = leading(x);
    std::uint64_t carry = 0;
    for (std::uint32_t& l : x) {
      const std::uint64_t t = std::uint64_t{l} * 10 + carry;
      l = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  x = Big{};
  x[kScale / 32] = std::uint32_t{1} << (kScale % 32);
  for (int e = 1; e <= -kMinPower; ++e) {
    std::uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const std::uint64_t t = rest << 32 | x[static_cast<std::size_t>(i)];
      x[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(t / 10);
      rest = t % 10;
    }
    table[static_cast<std::size_t>(-e - kMinPower)] = leading(x);
  }
  return table;
}

constexpr PowerTable kPowers = make_powers();

// floor(log10(2^e)), floor(log10(3/4 * 2^e)) and floor(log2(10^e)) for the
// exponents of doubles.
constexpr int floor_log10_pow2(int e) noexcept {
  return (e * 1262611) >> 22;
}
constexpr int floor_log10_three_quarters_pow2(int e) noexcept {
  return (e * 1262611 - 524031) >> 22;
}
constexpr int floor_log2_pow10(int e) noexcept {
  return (e * 1741647) >> 19;
}

// The table's leading bits agree with the logarithms above.
static_assert(kPowers[static_cast<std::size_t>(-kMinPower)].hi == (std::uint64_t{1} << 63));
static_assert(floor_log2_pow10(kMaxPower) == 1076 && floor_log2_pow10(kMinPower) == -971);
static_assert(floor_log10_pow2(-1074) == -324 && floor_log10_pow2(971) == 292);

// g * cp / 2^128 with the bits shifted out kept as a sticky lowest bit.
std::uint64_t round_to_odd(U128 g, std::uint64_t cp) noexcept {
  const U128 x = multiply(g.lo, cp);
  const U128 y = multiply(g.hi, cp);
  const std::uint64_t y0 = y.lo + x.hi;
  const std::uint64_t y1 = y.hi + (y0 < x.hi ? 1 : 0);
  return y1 | (y0 > 1 ? 1 : 0);
}

}  // namespace

ShortestDecimal shortest_decimal(double d) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  // d = c * 2^q
  std::uint64_t c;
  int q;
  if (biased != 0) {
    c = fraction | std::uint64_t{1} << 52;
    q = biased - 1075;
  } else {
    c = fraction;
    q = -1074;
  }
  const bool even = c % 2 == 0;
  // At a power of two the next double down is half as far as the next up.
  const bool lower_closer = fraction == 0 && biased > 1;
  const std::uint64_t cbl = 4 * c - 2 + (lower_closer ? 1 : 0);
  const std::uint64_t cb = 4 * c;
  const std::uint64_t cbr = 4 * c + 2;
  const int k = lower_closer ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 1;
  const U128 g = kPowers[static_cast<std::size_t>(-k - kMinPower)];
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  // The interval holds its bounds when c is even (reading rounds to even).
  const std::uint64_t lower = vbl + (even ? 0 : 1);
  const std::uint64_t upper = vbr - (even ? 0 : 1);

  const std::uint64_t s = vb / 4;
  if (s >= 10) {
    // One digit fewer, when exactly one of its two neighbours is inside.
    const std::uint64_t sp = s / 10;
    const bool up_inside = lower <= 40 * sp;
    const bool wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) return {sp + (wp_inside ? 1 : 0), k + 1};
  }
  const bool u_inside = lower <= 4 * s;
  const bool w_inside = 4 * s + 4 <= upper;
  if (u_inside != w_inside) return {s + (w_inside ? 1 : 0), k};
  // Both inside: the nearer one, the even one on a tie.
  const std::uint64_t mid = 4 * s + 2;
  const bool round_up = vb > mid || (vb == mid && (s & 1) != 0);
  return {s + (round_up ? 1 : 0), k};
}

}  // namespace vorla_client::json
