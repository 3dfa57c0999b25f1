// `Condition`: the boolean tree of filters, partitions and rules. It holds
// expressions and is held by them (`Expression::kCondition`).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/model/box.hpp"
#include "vorla_client/model/expression.hpp"

namespace vorla_client {

// The boolean tree: 15 variants, held in `v` in declaration order.
class Condition {
 public:
  // Equality with the unnamed trailing flag that the engine gives a meaning
  // (every builder sets it false).
  struct Equals {
    Expression left;
    Expression right;
    bool flag;
    VORLA_FIELDS(left, right, flag)
    friend bool operator==(const Equals&, const Equals&) = default;
  };
  // `left` compared with `right`.
  template <std::size_t I>
  struct Compare {
    Expression left;
    Expression right;
    VORLA_FIELDS(left, right)
    friend bool operator==(const Compare&, const Compare&) = default;
  };
  using Less = Compare<1>;
  using LessOrEqual = Compare<2>;
  using Greater = Compare<3>;
  using GreaterOrEqual = Compare<4>;
  // A range test over three values; their roles are the engine's.
  struct Between {
    Expression first;
    Expression second;
    Expression third;
    VORLA_FIELDS(first, second, third)
    friend bool operator==(const Between&, const Between&) = default;
  };
  // A test of the text value of `input` against the constant `text`.
  template <std::size_t I>
  struct TextTest {
    Expression input;
    std::string text;
    bool flag;
    VORLA_FIELDS(input, text, flag)
    friend bool operator==(const TextTest&, const TextTest&) = default;
  };
  using StartsWith = TextTest<6>;
  using EndsWith = TextTest<7>;
  using Contains = TextTest<8>;
  // The value is null or empty.
  struct IsEmpty {
    Expression input;
    VORLA_FIELDS(input)
    friend bool operator==(const IsEmpty&, const IsEmpty&) = default;
  };
  template <std::size_t I>
  struct Constant {
    VORLA_FIELDS()
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  using True = Constant<10>;
  using False = Constant<11>;
  template <std::size_t I>
  struct Junction {
    std::vector<Condition> conditions;
    VORLA_FIELDS(conditions)
    friend bool operator==(const Junction&, const Junction&) = default;
  };
  using And = Junction<12>;
  using Or = Junction<13>;
  using Not = UnaryOf<Condition, 14, Condition>;

  using Variant = std::variant<Equals, Less, LessOrEqual, Greater, GreaterOrEqual, Between,
                               StartsWith, EndsWith, Contains, IsEmpty, True, False, And, Or, Not>;
  enum Index : std::size_t {
    kEquals,
    kLess,
    kLessOrEqual,
    kGreater,
    kGreaterOrEqual,
    kBetween,
    kStartsWith,
    kEndsWith,
    kContains,
    kIsEmpty,
    kTrue,
    kFalse,
    kAnd,
    kOr,
    kNot
  };
  static constexpr std::array<std::string_view, 15> kVariantNames{
      "Equals",  "Less",       "LessOrEqual", "Greater",  "GreaterOrEqual",
      "Between", "StartsWith", "EndsWith",    "Contains", "IsEmpty",
      "True",    "False",      "And",         "Or",       "Not"};

  Variant v;

  // `True`.
  Condition() noexcept;
  // From any alternative.
  template <class T>
  requires kIsAlternative<std::remove_cvref_t<T>, Variant> Condition(T&& alt)  // NOLINT: implicit
      : v(std::forward<T>(alt)) {}

  Condition(const Condition& other);
  Condition(Condition&& other) noexcept : v(std::move(other.v)) {}
  Condition& operator=(const Condition& other);
  Condition& operator=(Condition&& other) noexcept;
  ~Condition();

  std::size_t index() const noexcept { return v.index(); }

  // Every column reference in the tree, depth first in operand order.
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor);
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const;

  friend bool operator==(const Condition& a, const Condition& b);
};

}  // namespace vorla_client

#include "vorla_client/model/rule_set.hpp"
