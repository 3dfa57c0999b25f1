// `Expression`: the value tree of computed columns, sort keys, windows,
// aggregations and rule outcomes, with its option types. Trees own their
// children; copies are deep (only identifier texts are shared). Copying,
// comparing and destroying use explicit work lists, so trees of any depth
// are safe.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/model/agg_expression.hpp"
#include "vorla_client/model/box.hpp"
#include "vorla_client/model/math_fn.hpp"
#include "vorla_client/model/predicate_value.hpp"
#include "vorla_client/model/string_fn.hpp"

namespace vorla_client {

class Condition;
struct RuleSet;
class ValueNodeRefVisitor;
class ValueNodeRefVisitorImmutable;

// The arithmetic of `BinaryExpression`.
enum class BinaryOperator : std::uint8_t { Add, Subtract, Multiply, Divide };
inline constexpr std::array<std::string_view, 4> kBinaryOperatorNames{"Add", "Subtract", "Multiply",
                                                                      "Divide"};

// How `Round` settles halfway values.
enum class RoundMode : std::uint8_t { HalfAwayFromZero, HalfToEven };
inline constexpr std::array<std::string_view, 2> kRoundModeNames{"HalfAwayFromZero", "HalfToEven"};

// How `Over` maps window results back to rows.
enum class WindowMapping : std::uint8_t { GroupsToRows, Explode };
inline constexpr std::array<std::string_view, 2> kWindowMappingNames{"GroupsToRows", "Explode"};

// All false: ascending, nulls first, equal elements in any order.
struct SortOptions {
  bool descending = false;
  bool nulls_last = false;
  bool maintain_order = false;
  friend bool operator==(const SortOptions&, const SortOptions&) = default;
};

// The expression tree: 14 variants, held in `v` in declaration order.
class Expression {
 public:
  // The texts of `expressions` joined with `separator`.
  struct StringConcat {
    std::vector<Expression> expressions;
    std::string separator;
    bool ignore_nulls;
    VORLA_FIELDS(expressions, separator, ignore_nulls)
    friend bool operator==(const StringConcat&, const StringConcat&) = default;
  };
  // The first non-null value of the list.
  struct Coalesce {
    std::vector<Expression> expressions;
    VORLA_FIELDS(expressions)
    friend bool operator==(const Coalesce&, const Coalesce&) = default;
  };
  // The child's values turned to null, keeping its data type.
  using Null = UnaryOf<Expression, 2, Expression>;
  struct BinaryExpression {
    BinaryOperator op;  // "operator" in JSON
    Box<Expression> left;
    Box<Expression> right;
    VORLA_FIELDS(op, left, right)
    friend bool operator==(const BinaryExpression&, const BinaryExpression&) = default;
  };
  struct Round {
    Box<Expression> input;
    std::uint32_t decimals;
    RoundMode round_mode;
    VORLA_FIELDS(input, decimals, round_mode)
    friend bool operator==(const Round&, const Round&) = default;
  };
  // The index of the current row, the first being `offset`.
  struct RowNumber {
    std::int64_t offset;
    VORLA_FIELDS(offset)
    friend bool operator==(const RowNumber&, const RowNumber&) = default;
  };
  struct Sort {
    Box<Expression> input;
    SortOptions sort_options;
    VORLA_FIELDS(input, sort_options)
    friend bool operator==(const Sort&, const Sort&) = default;
  };
  using OrderBy = std::pair<std::vector<Expression>, SortOptions>;
  // `input` as a window function over partitions, optionally ordered.
  struct Over {
    Box<Expression> input;
    std::optional<std::vector<Expression>> partition_by;
    std::optional<OrderBy> order_by;
    WindowMapping options;
    VORLA_FIELDS(input, partition_by, order_by, options)
    friend bool operator==(const Over&, const Over&) = default;
  };

  // Alternatives in declaration order; `Value` holds a `PredicateValue`,
  // `MathFn`, `AggExpression` and `StringFn` their payloads, `RuleSet` and
  // `Condition` a boxed child.
  using Variant = std::variant<StringConcat, Coalesce, Null, BinaryExpression, MathFn,
                               AggExpression, PredicateValue, Round, RowNumber, Sort, Over,
                               Box<RuleSet>, Box<Condition>, StringFn>;
  enum Index : std::size_t {
    kStringConcat,
    kCoalesce,
    kNull,
    kBinaryExpression,
    kMathFn,
    kAggExpression,
    kValue,
    kRound,
    kRowNumber,
    kSort,
    kOver,
    kRuleSet,
    kCondition,
    kStringFn
  };
  static constexpr std::array<std::string_view, 14> kVariantNames{
      "StringConcat",  "Coalesce", "Null",      "BinaryExpression", "MathFn",
      "AggExpression", "Value",    "Round",     "RowNumber",        "Sort",
      "Over",          "RuleSet",  "Condition", "StringFn"};

  Variant v;

  // A placeholder (`RowNumber` 0), to be assigned over.
  Expression() noexcept;
  // From any alternative.
  template <class T>
  requires kIsAlternative<std::remove_cvref_t<T>, Variant> Expression(T&& alt)  // NOLINT: implicit
      : v(std::forward<T>(alt)) {}
  // A condition or rule set standing where a value is expected.
  Expression(Condition condition);  // NOLINT: implicit
  Expression(RuleSet rule_set);     // NOLINT: implicit

  Expression(const Expression& other);
  Expression(Expression&& other) noexcept : v(std::move(other.v)) {}
  Expression& operator=(const Expression& other);
  Expression& operator=(Expression&& other) noexcept;
  ~Expression();

  std::size_t index() const noexcept { return v.index(); }

  // Every column reference in the tree, depth first in member order (the
  // order of the JSON text).
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor);
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const;

  friend bool operator==(const Expression& a, const Expression& b);
};

}  // namespace vorla_client

// Condition and RuleSet complete the family; including either header gives
// all three.
#include "vorla_client/model/condition.hpp"
