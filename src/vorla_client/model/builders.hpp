// Constructors of the common expression and condition shapes used by the
// table builders and the Python bindings. They assemble trees only: no
// checks, no failures. Expressions and lists passed in are taken over.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vorla_client/model/expression.hpp"

namespace vorla_client::dsl {

// `Value(Node)` of column `name` of the current table (empty node name).
Expression col(std::string_view name);

// `Over` of `input` with the given partitions, ordering and mapping.
Expression over_with_options(Expression input, std::optional<std::vector<Expression>> partition_by,
                             std::optional<Expression::OrderBy> order_by, WindowMapping options);

// `StringConcat` of `first` followed by `rest`.
Expression concat_with_sep(Expression first, std::string_view separator, bool ignore_nulls,
                           std::vector<Expression> rest);

// `StringConcat` of `expressions` as given.
Expression concat_expressions_with_sep(std::vector<Expression> expressions,
                                       std::string_view separator, bool ignore_nulls);

// `Coalesce` of `first` followed by `rest`.
Expression coalesce(Expression first, std::vector<Expression> rest);

// The aggregate `Min` of `input`, NaNs not propagated.
Expression min(Expression input);

// The math function `Rank` of `input`.
Expression rank(Expression input, RankOptions options, std::optional<std::uint64_t> seed);

// The inner condition of a `Condition` expression (taken, not copied);
// any other expression becomes `Equals(expression, true)`, flag false.
Condition condition_from_expression(Expression expression);

// A list holding exactly `condition`.
std::vector<Condition> condition_list(Condition condition);

}  // namespace vorla_client::dsl
