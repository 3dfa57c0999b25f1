/*
 * Joins, unions and groups small source tables and checks the resulting TableBuilder: its node
 * list, the spec of the new node and the open table that reads from it. A builder keeps its
 * current table open, outside the node list, until an operation closes it; that explains the node
 * positions the tests index. New names end in @ and seven letters or digits, so they are matched
 * by pattern or read back from the nodes and reused in expected references. Tests hand the builder
 * to build_checked last, because that call consumes it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/graph_check.hpp"
#include "support/pipelines.hpp"
#include "vorla_client/dsl/table_builder.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// One key pair, id on the left equal to id on the right. The Full case and the shared-node test
// use it with tables that lack an id column, so their expectations also rely on a join not
// rejecting such keys.
std::vector<JoinKey> on_id() {
  std::vector<JoinKey> keys;
  keys.emplace_back(col("id"), col("id"));
  return keys;
}

// Each case pins the columns that a mode exposes. Left, Inner and Full list the left columns and
// then the right ones, where a right name already present on the left gets the suffix: id and
// total beside id and name become id_right and total. Semi and Anti expose the left columns alone.
TEST(Join, OutputsSuffixesAndModes) {
  struct Case {
    JoinMode mode;
    std::optional<std::string> suffix;
    Strings left, right, expected_inputs;
  };
  const Case cases[] = {
      {JoinMode::Left,
       std::nullopt,
       {"id", "name"},
       {"id", "total"},
       {"id", "name", "id_right", "total"}},
      {JoinMode::Inner, "_r", {"id", "name"}, {"id", "total"}, {"id", "name", "id_r", "total"}},
      {JoinMode::Semi, std::nullopt, {"id", "name"}, {"id", "total"}, {"id", "name"}},
      {JoinMode::Anti, std::nullopt, {"id", "name"}, {"id", "total"}, {"id", "name"}},
      // Only one suffix is added: the result holds a_right twice.
      {JoinMode::Full, std::nullopt, {"a", "a_right"}, {"a"}, {"a", "a_right", "a_right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(join_mode_name(c.mode)));
    TableBuilder t = source_table("t1", c.left);
    t.join_in_place(source_table("t2", c.right), c.mode, on_id(), c.suffix);

    ASSERT_FALSE(t.nodes.empty());
    const Node& join_node = t.nodes.back();
    // The generated part is not predictable, so the actual join name is captured here and serves
    // as the prefix of the table name and of the expected references. It holds just letters,
    // digits, underscores and @, so it can go into a pattern unescaped.
    const std::string j = join_node.name.to_string();
    EXPECT_TRUE(std::regex_match(j, std::regex("join_t1_t2@[A-Za-z0-9]{7}"))) << j;
    EXPECT_TRUE(std::regex_match(t.name.to_string(), std::regex(j + "_table@[A-Za-z0-9]{7}")))
        << t.name;
    const Join& join = std::get<Join>(join_node.spec);
    // A missing suffix is stored in the spec as _right, even for Semi and Anti, where no right
    // column is exposed.
    EXPECT_EQ(join, (Join{NodeName("t1"), NodeName("t2"), c.mode, on_id(),
                          c.suffix.value_or("_right"), std::nullopt, std::nullopt}));
    Strings expected;
    for (const std::string& col_name : c.expected_inputs) expected.push_back(j + ":" + col_name);
    EXPECT_EQ(ref_texts(t.table.value_nodes), expected);
    EXPECT_TRUE(t.table.table_operations.empty());
    // Both sides are closed before the join is added: left columns, left table, right columns,
    // right table, join. The new table that reads the join is still open and so is absent from the
    // list.
    Strings nodes;
    for (const std::string& col_name : c.left) nodes.push_back("t1_" + col_name);
    nodes.push_back("t1");
    for (const std::string& col_name : c.right) nodes.push_back("t2_" + col_name);
    nodes.push_back("t2");
    nodes.push_back(j);
    EXPECT_EQ(names_of(t.nodes), nodes);
    build_checked(std::move(t));
  }
}

// With t1_id planted on the right as well, the join merely concatenates the two node lists and
// holds it twice; building reduces it to one.
TEST(Join, SidesAreFinishedSeparatelySoSharedNodesRepeatUntilBuild) {
  TableBuilder left = source_table("t1", {"id"});
  TableBuilder right = source_table("t2", {"v"});
  right.nodes.push_back(left.nodes[0]);  // t1_id on both sides
  left.join_in_place(std::move(right), JoinMode::Left, on_id(), std::nullopt);
  EXPECT_EQ(std::count_if(left.nodes.begin(), left.nodes.end(),
                          [](const Node& n) { return n.name.text() == "t1_id"; }),
            2);
  const std::vector<Node> nodes = build_checked(std::move(left));
  EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                          [](const Node& n) { return n.name.text() == "t1_id"; }),
            1);
}

// The expression is written against two placeholders, since the name of the joined table does not
// exist until the join is made.
std::vector<NamedColumn> diff_column(const char* name) {
  std::vector<NamedColumn> cols;
  cols.emplace_back(name, binary(BinaryOperator::Subtract, ref_expr(kLeftTablePlaceholder, "total"),
                                 ref_expr(kRightTablePlaceholder, "total")));
  return cols;
}

// Both placeholders become the one joined table, and the right-hand total becomes total_right
// because the left has a total too. The operations run in order: WithColumns adds diff, then
// Select keeps the left columns and diff, which drops id_right, total_right and extra.
TEST(WithColumnsFrom, PlaceholdersPointAtTheJoinedTable) {
  TableBuilder t = source_table("l", {"id", "total"});
  t.with_columns_from_in_place(source_table("r", {"id", "total", "extra"}), diff_column("diff"),
                               JoinMode::Left, on_id());
  const std::string joined = t.name.to_string();
  // The joined table is still open, so the last node is the join itself.
  const Join& join = std::get<Join>(t.nodes.back().spec);
  EXPECT_EQ(join.suffix, "_right");
  ASSERT_EQ(t.table.table_operations.size(), 2u);
  EXPECT_EQ(t.table.table_operations[0],
            (TableOperation{TableOperation::WithColumns{
                {{ColumnName("diff"), binary(BinaryOperator::Subtract, ref_expr(joined, "total"),
                                             ref_expr(joined, "total_right"))}}}}));
  TableOperation::Select select;
  for (const char* c : {"id", "total", "diff"}) select.columns.emplace_back(ColumnName(c), col(c));
  EXPECT_EQ(t.table.table_operations[1], TableOperation{select});
  EXPECT_EQ(output_names(t), (Strings{"id", "total", "diff"}));
  build_checked(std::move(t));
}

// The left side starts as total, id. The new total replaces the old one and is placed last, giving
// id, total; with a left side of id, total the move would not show.
TEST(WithColumnsFrom, ANewColumnNamedLikeALeftColumnMovesToTheEnd) {
  TableBuilder t = source_table("l", {"total", "id"});
  t.with_columns_from_in_place(source_table("r", {"id", "total"}), diff_column("total"),
                               JoinMode::Left, on_id());
  EXPECT_EQ(output_names(t), (Strings{"id", "total"}));
  build_checked(std::move(t));
}

TEST(Union, OfOneBuilderReturnsItUnchanged) {
  TableBuilder t = source_table("t1", {"a"});
  // The copy has to be taken before the builder is moved into the vector, as it is the reference
  // for the comparison.
  const TableBuilder copy = t;
  std::vector<TableBuilder> one;
  one.push_back(std::move(t));
  TableBuilder u = TableBuilder::union_of(std::move(one));
  EXPECT_EQ(u.name, copy.name);
  EXPECT_EQ(u.nodes, copy.nodes);
  EXPECT_EQ(u.table, copy.table);
  build_checked(std::move(u));
}

// An empty input still produces a union node with no inputs and an open table with no columns or
// operations, not an error.
TEST(Union, OfNoBuildersIsAUnionWithoutInputs) {
  TableBuilder u = TableBuilder::union_of({});
  ASSERT_EQ(u.nodes.size(), 1u);
  EXPECT_TRUE(std::regex_match(u.nodes[0].name.to_string(), std::regex("union_@[A-Za-z0-9]{7}")));
  EXPECT_EQ(std::get<Union>(u.nodes[0].spec), (Union{{}, std::nullopt}));
  EXPECT_TRUE(std::regex_match(u.name.to_string(), std::regex("table_@[A-Za-z0-9]{7}")));
  EXPECT_EQ(u.table, Table{});
  build_checked(std::move(u));
}

TEST(Union, OfTwoKeepsEachInputReference) {
  std::vector<TableBuilder> two;
  two.push_back(source_table("t1", {"a", "b"}));
  two.push_back(source_table("t2", {"a", "b"}));
  // Table t2 is still open at this point, so the extra t1_a lands after t2_b and before t2 once
  // the union closes that side.
  two[1].nodes.push_back(two[0].nodes[0]);  // repeats are not removed here
  TableBuilder u = TableBuilder::union_of(std::move(two));
  EXPECT_EQ(names_of(u.nodes), (Strings{"t1_a", "t1_b", "t1", "t2_a", "t2_b", "t1_a", "t2",
                                        u.nodes.back().name.to_string()}));
  const std::string un = u.nodes.back().name.to_string();
  EXPECT_EQ(std::get<Union>(u.nodes.back().spec),
            (Union{{NodeName("t1"), NodeName("t2")}, std::nullopt}));
  // The references are listed per input, so two inputs with a and b give four entries, while the
  // output names below hold a and b once.
  EXPECT_EQ(ref_texts(u.table.value_nodes), (Strings{un + ":a", un + ":b", un + ":a", un + ":b"}));
  EXPECT_EQ(output_names(u), (Strings{"a", "b"}));
  build_checked(std::move(u));
}

// The node names x, y and z do not exist in the graph. Grouping rewrites them, and the unqualified
// w in the filter, to t, the table being closed.
TEST(GroupBy, RepointsToTheOpenTableAndReadsTheGroupNode) {
  TableBuilder t = source_table("t", {"k", "v", "w"});
  t.group_by_in_place(
      GroupBy{{ValueNodeRef(NodeName("x"), ColumnName("k"))},
              {Aggregation{Aggregation::Sum{ValueNodeRef(NodeName("y"), ColumnName("v"))}},
               Aggregation{Aggregation::WeightedAvg{ValueNodeRef(NodeName("y"), ColumnName("w")),
                                                    ValueNodeRef(NodeName("y"), ColumnName("v"))}}},
              greater(ref_expr("z", "v"), col("w"))});
  ASSERT_GE(t.nodes.size(), 2u);
  // The closed table is appended after the group node that reads it, so the group node is second
  // from the end. The reference stays valid until the builder is moved at the end.
  const Node& g = t.nodes[t.nodes.size() - 2];
  EXPECT_EQ(t.nodes.back().name.text(), "t");
  EXPECT_TRUE(std::regex_match(g.name.to_string(), std::regex("group_by@[A-Za-z0-9]{7}")));
  EXPECT_EQ(
      std::get<GroupBy>(g.spec),
      (GroupBy{
          {ValueNodeRef(NodeName("t"), ColumnName("k"))},
          {Aggregation{Aggregation::Sum{ValueNodeRef(NodeName("t"), ColumnName("v"))}},
           Aggregation{Aggregation::WeightedAvg{ValueNodeRef(NodeName("t"), ColumnName("w")),
                                                ValueNodeRef(NodeName("t"), ColumnName("v"))}}},
          greater(ref_expr("t", "v"), ref_expr("t", "w"))}));
  const std::string gn = g.name.to_string();
  // Outputs are the grouping column k and then one column per aggregation, named after its first
  // reference: v for the sum, w for the weighted average. The filter adds none.
  EXPECT_EQ(ref_texts(t.table.value_nodes), (Strings{gn + ":k", gn + ":v", gn + ":w"}));
  EXPECT_TRUE(std::regex_match(t.name.to_string(), std::regex("table_@[A-Za-z0-9]{7}")));
  build_checked(std::move(t));
}

}  // namespace
}  // namespace vorla_client::dsl
