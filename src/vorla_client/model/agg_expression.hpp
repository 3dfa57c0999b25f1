// `AggExpression`: an aggregate of one child expression over a group or a
// window (`Len` counts rows and has no input).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "vorla_client/model/box.hpp"

namespace vorla_client {

class Expression;

// An aggregate; the payload of `Expression::kAggExpression`.
struct AggExpression {
  using SumTag = void;
  template <std::size_t I>
  using Unary = UnaryOf<AggExpression, I, Expression>;

  // Smallest (`Min`) or largest (`Max`) value; the engine reads the flag.
  template <std::size_t I>
  struct Extreme {
    Box<Expression> input;
    bool propagate_nans;
    VORLA_FIELDS(input, propagate_nans)
    friend bool operator==(const Extreme&, const Extreme&) = default;
  };
  // `input` and the unnamed operand that the engine gives a meaning.
  template <std::size_t I, class Param>
  struct WithParam {
    Box<Expression> input;
    Param param;
    VORLA_FIELDS(input, param)
    friend bool operator==(const WithParam&, const WithParam&) = default;
  };
  struct Len {
    VORLA_FIELDS()
    friend bool operator==(const Len&, const Len&) = default;
  };

  using Min = Extreme<0>;
  using Max = Extreme<1>;
  using First = Unary<2>;
  using Last = Unary<3>;
  using Sum = Unary<4>;
  using Product = Unary<5>;
  using Count = WithParam<6, bool>;
  using Mean = Unary<7>;
  using Median = Unary<8>;
  using StandardDeviation = WithParam<9, std::uint8_t>;
  using Variance = WithParam<10, std::uint8_t>;
  using NUnique = Unary<12>;

  using Variant = std::variant<Min, Max, First, Last, Sum, Product, Count, Mean, Median,
                               StandardDeviation, Variance, Len, NUnique>;
  static constexpr std::array<std::string_view, 13> kVariantNames{
      "Min",      "Max",   "First",  "Last",   "Sum",
      "Product",  "Count", "Mean",   "Median", "StandardDeviation",
      "Variance", "Len",   "NUnique"};

  Variant v;
  friend bool operator==(const AggExpression&, const AggExpression&) = default;
};

}  // namespace vorla_client
