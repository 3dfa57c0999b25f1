// Whole node lists of the main builder roads, compared with golden files
// after generated names are canonicalised. Set VORLA_UPDATE_GOLDEN to
// rewrite the files (then review the diff).
#include <gtest/gtest.h>

#include "support/golden.hpp"
#include "support/graph_check.hpp"
#include "support/pipelines.hpp"
#include "vorla_client/dsl/fork_builders.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;

// The first argument keeps these files in the "dsl" group; the name must differ between checks, or
// two node lists would be compared with the same golden file.
void expect_golden(const std::vector<Node>& nodes, const std::string& name) {
  vorla_client::testing::expect_golden_in("dsl", nodes, name);
}

// Makes a single key pair, the first column read from the left input and the second from the
// right, so on("id", "id") matches left id to right id.
std::vector<JoinKey> on(const char* left, const char* right) {
  std::vector<JoinKey> keys;
  keys.emplace_back(col(left), col(right));
  return keys;
}

TEST(BuilderGolden, Join) {
  TableBuilder t = source_table("orders", {"id", "name"});
  // The filter is added before the join, so it applies to orders alone and id still means one
  // column.
  t.filter_in_place(greater(col("id"), int_lit(0)));
  t.join_in_place(source_table("totals", {"id", "total"}), JoinMode::Inner, on("id", "id"),
                  std::nullopt);
  // Both inputs have an id and no suffix is given; the select keeps name and total, which each
  // occur on one side.
  t.select_in_place({"name", "total"});
  expect_golden(build_checked(std::move(t)), "join");
}

TEST(BuilderGolden, WithColumnsFrom) {
  TableBuilder t = source_table("l", {"id", "total"});
  std::vector<NamedColumn> cols;
  // Both tables have a total, so the placeholders say which side is meant. They must be gone from
  // the built nodes, because graph_problems reports one left behind as a missing node.
  cols.emplace_back("diff",
                    binary(BinaryOperator::Subtract, ref_expr(kLeftTablePlaceholder, "total"),
                           ref_expr(kRightTablePlaceholder, "total")));
  // A right column without a left twin keeps its name; plain references stay.
  cols.emplace_back("bonus", binary(BinaryOperator::Add, ref_expr(kRightTablePlaceholder, "bonus"),
                                    col("total")));
  // The key column id also exists on both sides, while bonus exists only on the right.
  t.with_columns_from_in_place(source_table("r", {"id", "total", "bonus"}), std::move(cols),
                               JoinMode::Left, on("id", "id"));
  expect_golden(build_checked(std::move(t)), "with_columns_from");
}

TEST(BuilderGolden, UnionOfNoneOneAndTwo) {
  // An empty list of tables is accepted and still gives a node list to compare.
  expect_golden(build_checked(TableBuilder::union_of({})), "union_of_none");
  std::vector<TableBuilder> one;
  one.push_back(source_table("t1", {"a"}));
  expect_golden(build_checked(TableBuilder::union_of(std::move(one))), "union_of_one");
  // The two tables share only column b, so the golden file also fixes how a and c, each present in
  // one input, are treated.
  std::vector<TableBuilder> two;
  two.push_back(source_table("t1", {"a", "b"}));
  two.push_back(source_table("t2", {"b", "c"}));
  expect_golden(build_checked(TableBuilder::union_of(std::move(two))), "union_of_two");
}

TEST(BuilderGolden, GroupBy) {
  TableBuilder t = source_table("sales", {"region", "amount", "weight"});
  t.group_by_in_place(GroupBy{
      {ValueNodeRef("region")},
      {Aggregation{Aggregation::Sum{ValueNodeRef("amount")}},
       Aggregation{Aggregation::WeightedAvg{ValueNodeRef("weight"), ValueNodeRef("amount")}}},
      greater(col("amount"), int_lit(0))});
  // The rename comes after the grouping, so amount is looked up in the grouped outputs. A name
  // missing there would be ignored without an error, as the "rename unknown" case of the table
  // tests shows.
  t.rename_in_place({{"amount", "total"}});
  expect_golden(build_checked(std::move(t)), "group_by");
}

TEST(BuilderGolden, ForkWithJoinBranches) {
  ForkBuilder f = fork(source_table("t", {"id", "v"}));
  for (const char* extra : {"x", "y"}) {
    // add_branch moves the fork into the branch builder, so f must not be used again until finish
    // hands it back.
    ForkBranchBuilder branch = std::move(f).add_branch();
    std::vector<NamedColumn> cols;
    cols.emplace_back(extra, binary(BinaryOperator::Multiply, col("v"), int_lit(2)));
    branch.table.with_columns_in_place(std::move(cols));
    f = std::move(branch).finish();
  }
  // Branch 1 (id, v, y) is the left side and branch 0 (id, v, x) the right. The two become one
  // branch, so the union_into below has a single branch to return.
  ASSERT_TRUE(f.join_branches(1, 0, JoinMode::Left, on("id", "id"), std::nullopt).ok());
  expect_golden(build_checked(std::move(f).union_into()), "fork_join_branches");
}

TEST(BuilderGolden, PartitionWithFilters) {
  SubsetBuilder p = partition(source_table("t", {"id", "v"}));
  const Condition big = greater(col("v"), int_lit(10));
  SubsetBranchBuilder first = std::move(p).add_branch(big);
  // This branch keeps id alone while the other keeps id and v, so the union receives inputs with
  // different columns.
  first.table.select_in_place({"id"});
  p = std::move(first).finish();
  // The complement of the first condition: v = 10 fails 10 > 10 and so lands here. The And around
  // a single term puts a nested condition into the golden file.
  SubsetBranchBuilder rest =
      std::move(p).add_branch(Condition(Condition::And{{Condition(Condition::Not{big})}}));
  p = std::move(rest).finish();
  expect_golden(build_checked(std::move(p).union_into()), "partition");
}

}  // namespace
}  // namespace vorla_client::dsl
