// `MathFn`: a scalar math function or a ranking of child expressions, with
// its options `RankMethod` and `RankOptions`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "vorla_client/model/box.hpp"

namespace vorla_client {

class Expression;

// How ties are ranked.
enum class RankMethod : std::uint8_t { Average, Min, Max, Dense, Ordinal, Random };
inline constexpr std::array<std::string_view, 6> kRankMethodNames{"Average", "Min",     "Max",
                                                                  "Dense",   "Ordinal", "Random"};

// How `Rank` orders and breaks ties.
struct RankOptions {
  RankMethod method = RankMethod::Average;
  bool descending = false;
  friend bool operator==(const RankOptions&, const RankOptions&) = default;
};

// A scalar math function or a ranking of a child expression.
struct MathFn {
  using SumTag = void;
  template <std::size_t I>
  using Unary = UnaryOf<MathFn, I, Expression>;

  using Abs = Unary<0>;
  using NaturalLog = Unary<1>;
  using Exp = Unary<2>;
  // Logarithm of `input` to the constant `base`.
  struct Log {
    Box<Expression> input;
    double base;
    VORLA_FIELDS(input, base)
    friend bool operator==(const Log&, const Log&) = default;
  };
  // `input` raised to the per-row `power`.
  struct Pow {
    Box<Expression> input;
    Box<Expression> power;
    VORLA_FIELDS(input, power)
    friend bool operator==(const Pow&, const Pow&) = default;
  };
  using Sqrt = Unary<5>;
  using Sin = Unary<6>;
  using Cos = Unary<7>;
  using Tan = Unary<8>;
  using ArcSin = Unary<9>;
  using ArcCos = Unary<10>;
  using ArcTan = Unary<11>;
  struct Rank {
    Box<Expression> input;
    RankOptions rank_options;
    std::optional<std::uint64_t> seed;
    VORLA_FIELDS(input, rank_options, seed)
    friend bool operator==(const Rank&, const Rank&) = default;
  };

  using Variant = std::variant<Abs, NaturalLog, Exp, Log, Pow, Sqrt, Sin, Cos, Tan, ArcSin, ArcCos,
                               ArcTan, Rank>;
  static constexpr std::array<std::string_view, 13> kVariantNames{
      "Abs", "NaturalLog", "Exp",    "Log",    "Pow",    "Sqrt", "Sin",
      "Cos", "Tan",        "ArcSin", "ArcCos", "ArcTan", "Rank"};

  Variant v;
  friend bool operator==(const MathFn&, const MathFn&) = default;
};

}  // namespace vorla_client
