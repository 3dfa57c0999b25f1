// The shortest decimal that reads back as a given double, as digits and a
// power of ten: the digits `std::to_chars` gives for its shortest forms,
// found without going through its text (Giulietti's Schubfach method: the
// bounds of the double's rounding interval scaled by one 128-bit power of
// ten each).
#pragma once

#include <cstdint>

namespace vorla_client::json {

struct ShortestDecimal {
  // At most 17 digits; they may end in zeros, which the shortest text
  // leaves out.
  std::uint64_t digits;
  int exponent;          // the value is digits * 10^exponent
};

// `d` must be finite and greater than zero.
ShortestDecimal shortest_decimal(double d) noexcept;

}  // namespace vorla_client::json
