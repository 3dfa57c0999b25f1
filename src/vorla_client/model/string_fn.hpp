// `StringFn`: a text operation on a child expression; every operand is an
// expression of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "vorla_client/model/box.hpp"

namespace vorla_client {

class Expression;

// A text operation; the payload of `Expression::kStringFn`.
struct StringFn {
  using SumTag = void;

  // `input` padded with leading zeros to the length `len`.
  struct Zfill {
    Box<Expression> input;
    Box<Expression> len;
    VORLA_FIELDS(input, len)
    friend bool operator==(const Zfill&, const Zfill&) = default;
  };
  using Uppercase = UnaryOf<StringFn, 1, Expression>;
  using Lowercase = UnaryOf<StringFn, 2, Expression>;
  // `n` occurrences of `pattern` replaced by `value`; no `n` means all.
  struct ReplaceN {
    Box<Expression> input;
    Box<Expression> pattern;
    Box<Expression> value;
    bool literal;
    std::optional<std::int64_t> n;
    VORLA_FIELDS(input, pattern, value, literal, n)
    friend bool operator==(const ReplaceN&, const ReplaceN&) = default;
  };
  // `input` without leading and/or trailing characters of `chars`.
  template <std::size_t I>
  struct Strip {
    Box<Expression> input;
    Box<Expression> chars;
    VORLA_FIELDS(input, chars)
    friend bool operator==(const Strip&, const Strip&) = default;
  };
  using StripChars = Strip<4>;
  using StripCharsEnd = Strip<5>;
  using StripCharsStart = Strip<6>;
  struct StripPrefix {
    Box<Expression> input;
    Box<Expression> prefix;
    VORLA_FIELDS(input, prefix)
    friend bool operator==(const StripPrefix&, const StripPrefix&) = default;
  };
  struct StripSuffix {
    Box<Expression> input;
    Box<Expression> suffix;
    VORLA_FIELDS(input, suffix)
    friend bool operator==(const StripSuffix&, const StripSuffix&) = default;
  };

  using Variant = std::variant<Zfill, Uppercase, Lowercase, ReplaceN, StripChars, StripCharsEnd,
                               StripCharsStart, StripPrefix, StripSuffix>;
  static constexpr std::array<std::string_view, 9> kVariantNames{
      "Zfill",         "Uppercase",       "Lowercase",   "ReplaceN",   "StripChars",
      "StripCharsEnd", "StripCharsStart", "StripPrefix", "StripSuffix"};

  Variant v;
  friend bool operator==(const StringFn&, const StringFn&) = default;
};

}  // namespace vorla_client
