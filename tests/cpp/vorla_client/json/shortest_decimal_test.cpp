/*
 * Compares `shortest_decimal` with the standard library's shortest scientific form, over chosen
 * edge values and a large pseudo-random sample. Both results are brought to digits without
 * trailing zeros, so two spellings of the same decimal count as equal. The helpers expect
 * positive, finite doubles, and the tests filter their samples before calling them.
 */
#include "vorla_client/json/shortest_decimal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/xorshift.hpp"

namespace vorla_client::json {
namespace {

// Turns 1500 with exponent -1 into 15 with exponent 1. The digits must not be zero: 0 is divisible
// by 10 for ever and the loop would not end.
ShortestDecimal without_trailing_zeros(ShortestDecimal d) {
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  return d;
}

// The digits and exponent of the standard library's shortest scientific
// form ("d.ddde+XX"), the reference.
ShortestDecimal reference(double d) {
  char text[40];
  const char* const end =
      std::to_chars(text, text + sizeof text, d, std::chars_format::scientific).ptr;
  std::uint64_t digits = 0;
  int fraction_digits = 0;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    // The first digit is at `text` and the point, if present, at `text + 1`, so digits beyond that
    // belong to the fraction. A minus sign would shift this, hence the positive input.
    if (p > text + 1) ++fraction_digits;
  }
  int exponent = 0;
  // `from_chars` does not accept a plus sign, so it is stepped over, while a minus is left in
  // place. For `1.5e+03` the digits are 15 and the exponent is 3 - 1 = 2.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  exponent -= fraction_digits;
  return without_trailing_zeros({digits, exponent});
}

void expect_reference(double d) {
  const ShortestDecimal got = without_trailing_zeros(shortest_decimal(d));
  const ShortestDecimal want = reference(d);
  EXPECT_EQ(got.digits, want.digits) << std::bit_cast<std::uint64_t>(d);
  EXPECT_EQ(got.exponent, want.exponent) << std::bit_cast<std::uint64_t>(d);
}

// The edges of the method: subnormals, every power of two (where the
// interval is lopsided) and its neighbours, powers of ten and their
// neighbours, the largest double.
TEST(JsonShortestDecimal, EdgesMatchTheStandardLibrary) {
  std::vector<double> samples = {std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max(),
                                 std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                 5e-324, 1e-323, 2.2250738585072014e-308, 9007199254740993.0,
                                 0.1, 0.3, 2.675, 1e23, 5e-310};
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    samples.push_back(p);
    samples.push_back(std::nextafter(p, 0.0));
    samples.push_back(std::nextafter(p, 2 * p));
  }
  for (int e = -323; e <= 308; ++e) {
    const std::string text = "1e" + std::to_string(e);
    double p = 0;
    std::from_chars(text.data(), text.data() + text.size(), p);
    samples.push_back(p);
    samples.push_back(std::nextafter(p, 0.0));
    samples.push_back(std::nextafter(p, std::numeric_limits<double>::infinity()));
  }
  for (std::uint64_t bits = 1; bits < 2000; ++bits) samples.push_back(std::bit_cast<double>(bits));
  for (const double d : samples) {
    // Drops the zero that `nextafter` gives below the smallest subnormal, and the infinity above
    // the largest double.
    if (d > 0 && std::isfinite(d)) expect_reference(d);
  }
}

// Doubles of any bits, and decimals of few digits as people write them.
TEST(JsonShortestDecimal, RandomDoublesMatchTheStandardLibrary) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  XorShift next{0x2545F4914F6CDD1DULL};
  for (int i = 0; i < 300000; ++i) {
    const double any = std::abs(std::bit_cast<double>(next()));
    if (any > 0 && std::isfinite(any)) expect_reference(any);
    const double decimal = static_cast<double>(next() % 100000000) /
                           std::pow(10.0, static_cast<double>(next() % 12));
    if (decimal > 0) expect_reference(decimal);
  }
}

}  // namespace
}  // namespace vorla_client::json
