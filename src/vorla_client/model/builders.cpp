/*
 * Assembles expression and condition trees from parts passed by value, moving each part into the
 * node that will own it. The variadic forms first join the leading operand and the rest into one
 * vector, keeping their order, and concat_with_sep then hands that vector to
 * concat_expressions_with_sep. Nothing is validated, so an empty list goes into the node as it is.
 */
#include "vorla_client/model/builders.hpp"

#include <string>
#include <utility>

namespace vorla_client::dsl {

Expression col(std::string_view name) {
  return PredicateValue::node(ValueNodeRef(NodeName(), ColumnName(name)));
}

Expression over_with_options(Expression input, std::optional<std::vector<Expression>> partition_by,
                             std::optional<Expression::OrderBy> order_by, WindowMapping options) {
  return Expression::Over{std::move(input), std::move(partition_by), std::move(order_by), options};
}

Expression concat_with_sep(Expression first, std::string_view separator, bool ignore_nulls,
                           std::vector<Expression> rest) {
  std::vector<Expression> all;
  all.reserve(rest.size() + 1);
  all.push_back(std::move(first));
  for (auto& e : rest) all.push_back(std::move(e));
  return concat_expressions_with_sep(std::move(all), separator, ignore_nulls);
}

Expression concat_expressions_with_sep(std::vector<Expression> expressions,
                                       std::string_view separator, bool ignore_nulls) {
  return Expression::StringConcat{std::move(expressions), std::string(separator), ignore_nulls};
}

Expression coalesce(Expression first, std::vector<Expression> rest) {
  std::vector<Expression> all;
  all.reserve(rest.size() + 1);
  all.push_back(std::move(first));
  for (auto& e : rest) all.push_back(std::move(e));
  return Expression::Coalesce{std::move(all)};
}

Expression min(Expression input) {
  return AggExpression{AggExpression::Min{std::move(input), false}};
}

Expression rank(Expression input, RankOptions options, std::optional<std::uint64_t> seed) {
  return MathFn{MathFn::Rank{std::move(input), options, seed}};
}

Condition condition_from_expression(Expression expression) {
  // Moving out of the box empties the condition inside the by-value parameter, which is destroyed
  // on return.
  if (auto* inner = std::get_if<Box<Condition>>(&expression.v)) return std::move(**inner);
  return Condition::Equals{std::move(expression), PredicateValue::boolean(true), false};
}

std::vector<Condition> condition_list(Condition condition) {
  // Built with push_back because a braced initializer list has const elements and would copy the
  // whole condition tree.
  std::vector<Condition> list;
  list.push_back(std::move(condition));
  return list;
}

}  // namespace vorla_client::dsl
