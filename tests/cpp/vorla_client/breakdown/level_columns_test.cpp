// Identity-column expressions and the per-level window columns.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "vorla_client/breakdown/breakdown.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::breakdown {
namespace {

using dsl::col;

Expression text(const char* s) {
  return PredicateValue::string(s);
}
// A null key is shown as the text "NULL", so a group of nulls still gets a readable part in its
// node id.
Expression key_text(const char* k) {
  return dsl::coalesce(col(k), {text("NULL")});
}
Expression concat(std::vector<Expression> parts, const char* sep, bool ignore_nulls) {
  return dsl::concat_expressions_with_sep(std::move(parts), sep, ignore_nulls);
}
Expression ref(const char* node, const char* column) {
  return PredicateValue::node(ValueNodeRef(NodeName(node), ColumnName(column)));
}
Aggregation sum(const char* node, const char* column) {
  return {Aggregation::Sum{ValueNodeRef(NodeName(node), ColumnName(column))}};
}

// With no keys there is nothing to name a level or node after, so fixed texts are used. The parent
// is a null string, as the root has none, and unlike the node id it is joined with ignore_nulls
// off.
TEST(BreakdownIdentity, LevelZero) {
  const std::vector<ValueNodeRef> none;
  EXPECT_EQ(Breakdown::create_level_name(none), text("totals"));
  EXPECT_EQ(Breakdown::create_node_id(none, ":"), concat({text("root")}, ":", true));
  EXPECT_EQ(Breakdown::create_parent(none, ":"),
            concat({PredicateValue::null_of(DataType::String)}, ":", false));
  EXPECT_EQ(Breakdown::create_node_name(none), text("root"));
  EXPECT_EQ(Breakdown::create_level_value(0), Expression(PredicateValue::integer(0)));
}

TEST(BreakdownIdentity, KeysUseColumnPartsAndSeparatorVerbatim) {
  // Node parts differ from column parts: only the column is read.
  const std::vector<ValueNodeRef> one{ValueNodeRef(NodeName("src"), ColumnName("region"))};
  const std::vector<ValueNodeRef> two{one[0], ValueNodeRef(NodeName("x"), ColumnName("category"))};

  // A level is named after its last key, the one it adds to the level above.
  EXPECT_EQ(Breakdown::create_level_name(two), text("category"));
  // With the region "EU" and a null category this gives "root::-EU::-NULL". The separator is used
  // as it is, however many characters it has.
  EXPECT_EQ(Breakdown::create_node_id(two, "::-"),
            concat({text("root"), key_text("region"), key_text("category")}, "::-", true));
  // The parent leaves out the last key: for the same row it would be "rootEU" with the empty
  // separator.
  EXPECT_EQ(Breakdown::create_parent(two, ""),
            concat({text("root"), key_text("region")}, "", false));
  // Level 1's parent never reads a key column.
  EXPECT_EQ(Breakdown::create_parent(one, ":"), concat({text("root")}, ":", false));
  // The node's name is the value of the last key. The empty text joined to it with an empty
  // separator adds no characters.
  EXPECT_EQ(Breakdown::create_node_name(two), concat({key_text("category"), text("")}, "", false));
  // The parent of level k has exactly the parts of level k-1's node id.
  auto parent = std::get<Expression::StringConcat>(Breakdown::create_parent(two, ":").v);
  auto id = std::get<Expression::StringConcat>(Breakdown::create_node_id(one, ":").v);
  // Rows are linked to their parents by equal ids, so the two lists of parts must not drift apart.
  EXPECT_EQ(parent.expressions, id.expressions);
}

// Takes the names in the map's own iteration order, so the comparisons below also check the
// sorting.
std::vector<std::string> names(const LevelColumns& columns) {
  std::vector<std::string> out;
  for (const auto& [name, column] : columns) out.emplace_back(name.text());
  return out;
}

TEST(BreakdownLevelColumns, NoKeysNoAggregations) {
  const Breakdown b{};
  const LevelColumnMap map = b.build_column_level_expressions();
  // Zero keys still give level 0, which holds the five identity columns even without aggregations.
  ASSERT_EQ(map.size(), 1u);
  const LevelColumns& level = map.at(0);
  EXPECT_EQ(names(level), (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID",
                                                    "NODE_NAME", "PARENT_NODE_ID"}));
  // Level 0 is not windowed.
  EXPECT_EQ(level.at(ColumnName("NODE_ID")).expression, concat({text("root")}, ":", true));
  EXPECT_EQ(level.at(ColumnName("LEVEL_VALUE")).expression, Expression(PredicateValue::integer(0)));
}

TEST(BreakdownLevelColumns, OrderByNameBytesAndCollisions) {
  Breakdown b;
  b.attributes = {ValueNodeRef("region")};
  // Six aggregations leave three new columns: the two on "amount" share one name, and two others
  // lose to identity columns. With the five identity columns that makes eight. "Amount" and
  // "amount" remain separate, as names are compared by bytes.
  b.value_nodes = {sum("t", "amount"),
                   sum("t", "Qty"),
                   sum("t", "Amount"),
                   {Aggregation::Avg{ValueNodeRef(NodeName("t"), ColumnName("amount"))}},
                   // Named like an identity column: the identity column stays.
                   sum("t", "NODE_ID"),
                   sum("t", "LEVEL_VALUE")};
  const LevelColumnMap map = b.build_column_level_expressions();
  ASSERT_EQ(map.size(), 2u);
  for (const auto& [k, level] : map) {
    EXPECT_EQ(names(level),
              (std::vector<std::string>{"Amount", "LEVEL_NAME", "LEVEL_VALUE", "NODE_ID",
                                        "NODE_NAME", "PARENT_NODE_ID", "Qty", "amount"}));
  }
  const LevelColumns& zero = map.at(0);
  // Sum then Avg over amount: the later one remains.
  EXPECT_EQ(zero.at(ColumnName("amount")).expression,
            Expression(AggExpression{AggExpression::Mean{ref("t", "amount")}}));
  EXPECT_EQ(zero.at(ColumnName("NODE_ID")).expression, concat({text("root")}, ":", true));
  EXPECT_EQ(zero.at(ColumnName("LEVEL_VALUE")).expression, Expression(PredicateValue::integer(0)));
  const LevelColumns& one = map.at(1);
  // From level 1 on, the same expression as in the plain form is wrapped in a window over the
  // level's keys. A key given by a bare name has that name as its node part too, hence region
  // twice.
  EXPECT_EQ(one.at(ColumnName("NODE_ID")).expression,
            dsl::over_with_options(concat({text("root"), key_text("region")}, ":", true),
                                   std::vector<Expression>{ref("region", "region")}, std::nullopt,
                                   WindowMapping::GroupsToRows));
}

TEST(BreakdownLevelColumns, WindowsAndTemporaryNames) {
  Breakdown b;
  // The first key has a node part that differs from its column, so the checks below can tell
  // whether a place uses the full reference or the column alone.
  b.attributes = {ValueNodeRef(NodeName("n1"), ColumnName("a")), ValueNodeRef("b"),
                  ValueNodeRef("c")};
  b.value_nodes = {sum("t", "amount")};
  b.node_id_separator = "/";
  const LevelColumnMap map = b.build_column_level_expressions();
  ASSERT_EQ(map.size(), 4u);

  const std::regex temp_form("LEVEL_2_amount_@[A-Za-z0-9]{7}");
  const std::string& temp = map.at(2).at(ColumnName("amount")).temporary_name;
  EXPECT_TRUE(std::regex_match(temp, temp_form)) << temp;
  // The part from the "@" on is drawn once per call and shared by all columns of all levels, which
  // ties the temporary names of one breakdown together.
  const std::string id = temp.substr(temp.find('@'));
  for (const auto& [k, level] : map) {
    for (const auto& [name, column] : level) {
      // The level number keeps the names apart, since the same column occurs once at every level:
      // LEVEL_1_amount and LEVEL_2_amount share the id but never collide.
      EXPECT_EQ(column.temporary_name,
                "LEVEL_" + std::to_string(k) + "_" + std::string(name.text()) + "_" + id);
      // Level 0 spans the whole table and has no keys to partition by. The loop moves on here
      // because reading its expression as a window would throw.
      if (k == 0) {
        EXPECT_NE(column.expression.index(), Expression::kOver);
        continue;
      }
      const auto& over = std::get<Expression::Over>(column.expression.v);
      ASSERT_TRUE(over.partition_by.has_value());
      // Level k is partitioned by the first k keys: level 2 uses a and b, and leaves c out.
      ASSERT_EQ(over.partition_by->size(), k);
      // The key references exactly as they stand, node parts included.
      for (std::size_t i = 0; i < k; ++i)
        EXPECT_EQ((*over.partition_by)[i], Expression(PredicateValue::node(b.attributes[i])));
      EXPECT_FALSE(over.order_by.has_value());
      EXPECT_EQ(over.options, WindowMapping::GroupsToRows);
    }
  }
  // Inside the window the node id reads key "a" by its column alone, while the partition above
  // keeps the node part "n1".
  EXPECT_EQ(std::get<Expression::Over>(map.at(3).at(ColumnName("NODE_ID")).expression.v).input,
            Box<Expression>(
                concat({text("root"), key_text("a"), key_text("b"), key_text("c")}, "/", true)));
  // Each call draws its own id.
  const std::string again =
      b.build_column_level_expressions().at(2).at(ColumnName("amount")).temporary_name;
  EXPECT_NE(again, temp);
}

TEST(BreakdownLevelColumns, AggregateExpressions) {
  const ValueNodeRef v(NodeName("t"), ColumnName("v"));
  const ValueNodeRef w(NodeName("t"), ColumnName("w"));
  // The product of value and weight, shared by the expected weighted forms below.
  const Expression vw =
      Expression::BinaryExpression{BinaryOperator::Multiply, ref("t", "v"), ref("t", "w")};
  auto agg = [](AggExpression::Variant a) { return Expression(AggExpression{std::move(a)}); };

  EXPECT_EQ(level_aggregate_expression({Aggregation::Median{v}}),
            agg(AggExpression::Median{ref("t", "v")}));
  // With the values 2, 4 and the weights 1, 3 this is 2 + 12 = 14, the numerator of the average
  // that follows.
  EXPECT_EQ(level_aggregate_expression({Aggregation::WeightedSum{v, w}}),
            agg(AggExpression::Sum{vw}));
  // A weighted average divides by the weights: values 2, 4 with weights 1, 3
  // give (2 + 12) / 4 = 3.5.
  EXPECT_EQ(
      level_aggregate_expression({Aggregation::WeightedAvg{v, w}}),
      Expression(Expression::BinaryExpression{BinaryOperator::Divide, agg(AggExpression::Sum{vw}),
                                              agg(AggExpression::Sum{ref("t", "w")})}));
  EXPECT_EQ(level_aggregate_expression({Aggregation::WeightedMedian{v, w}}),
            agg(AggExpression::Median{vw}));

  // Unique becomes a rule set with one rule: if the group holds exactly one distinct value, that
  // value is returned. Otherwise the default applies, a null built from the same column. A group
  // of 7, 7 gives 7, and a group of 7, 8 gives null.
  const Expression unique = level_aggregate_expression({Aggregation::Unique{v}});
  const auto& rules = *std::get<Box<RuleSet>>(unique.v);
  ASSERT_EQ(rules.rules.size(), 1u);
  EXPECT_EQ(rules.rules[0].condition,
            Condition(Condition::Equals{agg(AggExpression::NUnique{ref("t", "v")}),
                                        PredicateValue::integer(1), false}));
  EXPECT_EQ(rules.rules[0].on_match, ref("t", "v"));
  EXPECT_FALSE(rules.rules[0].priority.has_value());
  EXPECT_EQ(rules.default_value, Expression(Expression::Null{ref("t", "v")}));
}

}  // namespace
}  // namespace vorla_client::breakdown
