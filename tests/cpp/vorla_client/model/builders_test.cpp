// The expression builder functions.
#include "vorla_client/model/builders.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorla_client::dsl {
namespace {

TEST(Builders, Col) {
  const Expression e = col("price");
  const auto* r = std::get<PredicateValue>(e.v).node_ref();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->node.empty());
  EXPECT_EQ(r->column.text(), "price");
  // An empty name is not refused: it still builds a node reference, with both the node and the
  // column empty.
  const Expression blank = col("");
  const auto* empty = std::get<PredicateValue>(blank.v).node_ref();
  EXPECT_TRUE(empty->node.empty() && empty->column.empty());
}

TEST(Builders, ListsStayAsGiven) {
  const Expression one = coalesce(col("a"), {});
  EXPECT_EQ(std::get<Expression::Coalesce>(one.v).expressions.size(), 1u);

  // Nothing is filled in for missing input: no expressions and an empty separator come back as
  // they were given.
  const Expression none = concat_expressions_with_sep({}, "", false);
  const auto& concat = std::get<Expression::StringConcat>(none.v);
  EXPECT_TRUE(concat.expressions.empty());
  EXPECT_EQ(concat.separator, "");

  // The first operand is a separate argument and must land ahead of the rest, so a followed by the
  // list {b} gives {a, b}.
  std::vector<Expression> rest;
  rest.push_back(col("b"));
  const Expression joined = concat_with_sep(col("a"), ":", true, std::move(rest));
  const auto& j = std::get<Expression::StringConcat>(joined.v);
  ASSERT_EQ(j.expressions.size(), 2u);
  EXPECT_EQ(j.expressions[0], col("a"));
  EXPECT_EQ(j.expressions[1], col("b"));
  EXPECT_TRUE(j.ignore_nulls);

  // An absent partition list and an empty one are different values, so the builder must not fold
  // one into the other.
  const Expression absent =
      over_with_options(col("a"), std::nullopt, std::nullopt, WindowMapping::GroupsToRows);
  EXPECT_FALSE(std::get<Expression::Over>(absent.v).partition_by.has_value());
  const Expression empty = over_with_options(col("a"), std::vector<Expression>{}, std::nullopt,
                                             WindowMapping::GroupsToRows);
  ASSERT_TRUE(std::get<Expression::Over>(empty.v).partition_by.has_value());
  EXPECT_TRUE(std::get<Expression::Over>(empty.v).partition_by->empty());
}

TEST(Builders, MinAndRank) {
  const Expression m = min(col("a"));
  const auto& agg = std::get<AggExpression::Min>(std::get<AggExpression>(m.v).v);
  EXPECT_FALSE(agg.propagate_nans);
  // The seed is the largest 64-bit unsigned value, which a signed or floating step on the way
  // would not keep. Without a seed the field stays unset instead of becoming 0.
  const Expression r = rank(col("a"), {RankMethod::Dense, true}, 18446744073709551615ull);
  const auto& rk = std::get<MathFn::Rank>(std::get<MathFn>(r.v).v);
  EXPECT_EQ(rk.seed, 18446744073709551615ull);
  EXPECT_EQ(rk.rank_options, (RankOptions{RankMethod::Dense, true}));
  EXPECT_FALSE(std::get<MathFn::Rank>(std::get<MathFn>(rank(col("a"), {}, std::nullopt).v).v)
                   .seed.has_value());
}

TEST(Builders, ConditionFromExpression) {
  // An expression that already wraps a condition gives that condition back. Another expression,
  // such as a column, becomes an Equals comparison with the boolean true.
  const Condition is_empty = Condition::IsEmpty{col("a")};
  EXPECT_EQ(condition_from_expression(Expression(is_empty)), is_empty);
  const Condition from_col = condition_from_expression(col("a"));
  EXPECT_EQ(from_col, Condition(Condition::Equals{col("a"), PredicateValue::boolean(true), false}));
  // A single condition becomes a list of one, its alternative unchanged.
  const auto list = condition_list(Condition::False{});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].index(), Condition::kFalse);
}

}  // namespace
}  // namespace vorla_client::dsl
