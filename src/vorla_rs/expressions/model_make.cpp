/*
 * Builds the model's expression and condition values for the Python bindings by moving the
 * operands into the variant asked for or handing them to a dsl helper. The functions keep no state
 * and touch no Python objects, so a result depends on the arguments alone and the caller gives up
 * the operands it moves in. Where a variant has more fields than the bindings offer, the extra
 * ones are fixed here. Values nest freely: wrap() turns a condition into an expression,
 * condition_of() goes the other way, and rule_set() combines both kinds.
 */
#include "vorla_rs/expressions/model_make.hpp"

#include "vorla_client/model/builders.hpp"

namespace vorla_rs::mk {

using vorla_client::AggExpression;
using vorla_client::MathFn;
using vorla_client::PredicateValue;
using vorla_client::StringFn;
namespace dsl = vorla_client::dsl;

// An empty node name yields the plain reference of dsl::col; any other, such as "__LEFT__", is
// stored beside the column name in a ValueNodeRef.
Expression column(std::string_view node, std::string_view column) {
  if (node.empty()) return dsl::col(column);
  return PredicateValue::node(
      vorla_client::ValueNodeRef(vorla_client::NodeName(node), vorla_client::ColumnName(column)));
}
Expression lit_bool(bool v) {
  return PredicateValue::boolean(v);
}
Expression lit_int(std::int64_t v) {
  return PredicateValue::integer(v);
}
Expression lit_dec(double v) {
  return PredicateValue::dec(v);
}
Expression lit_str(std::string v) {
  return PredicateValue::string(std::move(v));
}
Expression lit_date(CivilDate v) {
  return PredicateValue::date(v);
}
Expression lit_date_time(CivilDateTime v) {
  return PredicateValue::date_time(v);
}
// The offset goes in unchecked, so zero and negative values reach the model as they are.
Expression row_number(std::int64_t offset) {
  return Expression::RowNumber{offset};
}
// Len has no operand, while Unary::Count counts a given expression.
Expression len() {
  return AggExpression{AggExpression::Len{}};
}

Expression binary(vorla_client::BinaryOperator op, Expression left, Expression right) {
  return Expression::BinaryExpression{op, std::move(left), std::move(right)};
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Unary that lacks a case here.
Expression unary(Unary kind, Expression e) {
  using A = AggExpression;
  switch (kind) {
    case Unary::Abs:
      return MathFn{MathFn::Abs{std::move(e)}};
    case Unary::Min:
      return dsl::min(std::move(e));
    case Unary::Max:
      return A{A::Max{std::move(e), false}};
    case Unary::Sum:
      return A{A::Sum{std::move(e)}};
    case Unary::Mean:
      return A{A::Mean{std::move(e)}};
    case Unary::Median:
      return A{A::Median{std::move(e)}};
    case Unary::First:
      return A{A::First{std::move(e)}};
    case Unary::Last:
      return A{A::Last{std::move(e)}};
    case Unary::Count:
      return A{A::Count{std::move(e), false}};
    case Unary::Std:
      return A{A::StandardDeviation{std::move(e), 1}};
    case Unary::Var:
      return A{A::Variance{std::move(e), 1}};
    case Unary::Product:
      return A{A::Product{std::move(e)}};
    case Unary::NUnique:
      return A{A::NUnique{std::move(e)}};
    case Unary::Null:
      return Expression::Null{std::move(e)};
    case Unary::Uppercase:
      return StringFn{StringFn::Uppercase{std::move(e)}};
    case Unary::Lowercase:
      return StringFn{StringFn::Lowercase{std::move(e)}};
  }
  return e;  // not reached: every kind is handled above
}

// The mode is fixed to half away from zero: with 0 decimals 2.5 becomes 3 and -2.5 becomes -3,
// where Python's own round() gives 2 and -2.
Expression round(Expression e, std::uint32_t decimals) {
  return Expression::Round{std::move(e), decimals, vorla_client::RoundMode::HalfAwayFromZero};
}

// The order of the items is kept, which matters because a coalesce takes the first value that is
// not null.
Expression coalesce(std::vector<Expression> items) {
  return Expression::Coalesce{std::move(items)};
}

Expression sort(Expression e, SortOptions options) {
  return Expression::Sort{std::move(e), options};
}

// Method and direction travel together in RankOptions; the seed is a separate argument and stays
// nullopt when the caller gave none.
Expression rank(Expression e, RankMethod method, bool descending,
                std::optional<std::uint64_t> seed) {
  return dsl::rank(std::move(e), vorla_client::RankOptions{method, descending}, seed);
}

Expression over(Expression e, std::optional<std::vector<Expression>> partition_by,
                std::optional<std::vector<Expression>> order_by, bool order_descending,
                bool order_nulls_last, WindowMapping mapping) {
  // Stays empty unless order_by holds a list. An empty list still counts as given: it makes an
  // OrderBy with no expressions that carries both flags.
  std::optional<Expression::OrderBy> order;
  if (order_by)
    order.emplace(std::move(*order_by), SortOptions{order_descending, order_nulls_last, false});
  // partition_by is passed on as it came, so nullopt and an empty list remain distinct for
  // dsl::over_with_options.
  return dsl::over_with_options(std::move(e), std::move(partition_by), std::move(order), mapping);
}

// The operand is an expression rather than a text, so it can be a column as well as a literal. The
// first operand is the subject, the second what is stripped or, for Zfill, the length.
Expression string_op(StringOp kind, Expression e, Expression operand) {
  using S = StringFn;
  switch (kind) {
    case StringOp::Zfill:
      return S{S::Zfill{std::move(e), std::move(operand)}};
    case StringOp::StripChars:
      return S{S::StripChars{std::move(e), std::move(operand)}};
    case StringOp::StripCharsStart:
      return S{S::StripCharsStart{std::move(e), std::move(operand)}};
    case StringOp::StripCharsEnd:
      return S{S::StripCharsEnd{std::move(e), std::move(operand)}};
    case StringOp::StripPrefix:
      return S{S::StripPrefix{std::move(e), std::move(operand)}};
    case StringOp::StripSuffix:
      return S{S::StripSuffix{std::move(e), std::move(operand)}};
  }
  return e;  // not reached
}

// An absent n is handed on as nullopt, not replaced by a number here.
Expression replace_n(Expression e, Expression pattern, Expression value, bool literal,
                     std::optional<std::int64_t> n) {
  return StringFn{
      StringFn::ReplaceN{std::move(e), std::move(pattern), std::move(value), literal, n}};
}

// Unlike string_op(), the text is a plain string, so it is the same for each row. The last field
// is false for all three tests.
Condition text_test(TextTest kind, Expression e, std::string text) {
  switch (kind) {
    case TextTest::Contains:
      return Condition::Contains{std::move(e), std::move(text), false};
    case TextTest::StartsWith:
      return Condition::StartsWith{std::move(e), std::move(text), false};
    case TextTest::EndsWith:
      return Condition::EndsWith{std::move(e), std::move(text), false};
  }
  return Condition::Contains{std::move(e), std::move(text), false};  // not reached
}

Condition is_empty(Expression e) {
  return Condition::IsEmpty{std::move(e)};
}

// Operands keep their sides: Less{a, b} means a < b, so swapping them would turn the test round.
Condition compare(Compare kind, Expression a, Expression b) {
  switch (kind) {
    case Compare::Less:
      return Condition::Less{std::move(a), std::move(b)};
    case Compare::LessOrEqual:
      return Condition::LessOrEqual{std::move(a), std::move(b)};
    case Compare::Equals:
      return Condition::Equals{std::move(a), std::move(b), false};
    case Compare::NotEquals:
      // There is no separate variant in use for this: a != 3 becomes Not{Equals{a, 3, false}},
      // with the same fields as the Equals case.
      return negate(Condition::Equals{std::move(a), std::move(b), false});
    case Compare::Greater:
      return Condition::Greater{std::move(a), std::move(b)};
    case Compare::GreaterOrEqual:
      return Condition::GreaterOrEqual{std::move(a), std::move(b)};
  }
  return Condition::Equals{std::move(a), std::move(b), false};  // not reached
}

namespace {

// Pushes the two conditions one by one because a braced initializer list would copy them, and with
// them their whole trees; its elements are const and can't be moved from. Reserving 2 avoids a
// second allocation.
std::vector<Condition> both(Condition a, Condition b) {
  std::vector<Condition> list;
  list.reserve(2);
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  return list;
}

}  // namespace

// Nested calls are not flattened: all_of(all_of(a, b), c) gives And{And{a, b}, c}, so a long chain
// of calls makes a tree as deep as the chain. any_of() does the same with Or.
Condition all_of(Condition a, Condition b) {
  return Condition::And{both(std::move(a), std::move(b))};
}

Condition any_of(Condition a, Condition b) {
  return Condition::Or{both(std::move(a), std::move(b))};
}

// Adds a Not without simplifying, so negating twice leaves two Not layers.
Condition negate(Condition c) {
  return Condition::Not{std::move(c)};
}

Condition condition_of(Expression e) {
  return dsl::condition_from_expression(std::move(e));
}

Expression wrap(Condition c) {
  return Expression(std::move(c));
}

// The rules keep the order of the vector, and the fallback becomes the default value. An empty
// vector gives a set with the default alone.
Expression rule_set(std::vector<std::pair<Condition, Expression>> rules, Expression fallback) {
  vorla_client::RuleSet set;
  set.rules.reserve(rules.size());
  // The binding is a non-const reference, so the moves below really empty the pairs; a const one
  // would copy each tree without any warning. The nullopt is the absent priority.
  for (auto& [condition, value] : rules)
    set.rules.push_back({std::move(condition), std::move(value), std::nullopt});
  set.default_value = std::move(fallback);
  return Expression(std::move(set));
}

}  // namespace vorla_rs::mk
