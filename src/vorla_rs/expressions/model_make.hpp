// One constructor per model value that the Python expression bindings make,
// so that the binding files read as "what is built", not "how the model's
// variants are spelled". Every argument is moved into the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_client/model/civil_time.hpp"
#include "vorla_client/model/expression.hpp"

namespace vorla_rs::mk {

using vorla_client::CivilDate;
using vorla_client::CivilDateTime;
using vorla_client::Condition;
using vorla_client::Expression;
using vorla_client::RankMethod;
using vorla_client::SortOptions;
using vorla_client::WindowMapping;

// Leaves.
Expression column(std::string_view node, std::string_view column);
Expression lit_bool(bool v);
Expression lit_int(std::int64_t v);
Expression lit_dec(double v);
Expression lit_str(std::string v);
Expression lit_date(CivilDate v);
Expression lit_date_time(CivilDateTime v);
Expression row_number(std::int64_t offset);
Expression len();

// Arithmetic.
Expression binary(vorla_client::BinaryOperator op, Expression left, Expression right);

// One-operand values of an expression.
enum class Unary : std::uint8_t {
  Abs,
  Min,
  Max,
  Sum,
  Mean,
  Median,
  First,
  Last,
  Count,
  Std,
  Var,
  Product,
  NUnique,
  Null,
  Uppercase,
  Lowercase,
};
Expression unary(Unary kind, Expression e);

Expression round(Expression e, std::uint32_t decimals);
Expression coalesce(std::vector<Expression> items);
Expression sort(Expression e, SortOptions options);
Expression rank(Expression e, RankMethod method, bool descending,
                std::optional<std::uint64_t> seed);
// Without `order_by` the two order flags are dropped.
Expression over(Expression e, std::optional<std::vector<Expression>> partition_by,
                std::optional<std::vector<Expression>> order_by, bool order_descending,
                bool order_nulls_last, WindowMapping mapping);

// String functions with an expression operand.
enum class StringOp : std::uint8_t {
  Zfill,
  StripChars,
  StripCharsStart,
  StripCharsEnd,
  StripPrefix,
  StripSuffix,
};
Expression string_op(StringOp kind, Expression e, Expression operand);
Expression replace_n(Expression e, Expression pattern, Expression value, bool literal,
                     std::optional<std::int64_t> n);

// Conditions.
enum class TextTest : std::uint8_t { Contains, StartsWith, EndsWith };
Condition text_test(TextTest kind, Expression e, std::string text);
Condition is_empty(Expression e);
// In the order of Python's rich comparison codes (Py_LT .. Py_GE).
enum class Compare : std::uint8_t { Less, LessOrEqual, Equals, NotEquals, Greater, GreaterOrEqual };
Condition compare(Compare kind, Expression a, Expression b);
Condition all_of(Condition a, Condition b);
Condition any_of(Condition a, Condition b);
Condition negate(Condition c);
// The condition view: a wrapped condition as it is, else `e == true`.
Condition condition_of(Expression e);
Expression wrap(Condition c);

// A rule set of (condition, value) rules without priority and a default.
Expression rule_set(std::vector<std::pair<Condition, Expression>> rules, Expression fallback);

}  // namespace vorla_rs::mk
