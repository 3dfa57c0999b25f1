/*
 * Exercises the builders that split one table into branches, by copying its columns (fork) or by
 * filtering them (partition), and bring the branches back together. Ownership travels in a circle:
 * add_branch consumes the parent builder, the branch's table is edited, and finish returns the
 * parent with that branch stored, so the parent variable has to be reassigned before the next
 * step. union_into ends the chain and returns the base for no branches, the branch itself for one,
 * and a union for two. Generated names end in a random tail, so they are matched by pattern or
 * captured beforehand.
 */
#include "vorla_client/dsl/fork_builders.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/graph_check.hpp"
#include "support/pipelines.hpp"

namespace vorla_client::dsl {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// A fork of t(a, b) with `count` finished branches; branch i gets a column
// "c<i>" so that branches can be told apart.
ForkBuilder fork_with_branches(int count) {
  ForkBuilder f = fork(source_table("t", {"a", "b"}));
  for (int i = 0; i < count; ++i) {
    ForkBranchBuilder branch = std::move(f).add_branch();
    // The lambda runs at once and builds the one-column list in place; with count 3 the branches
    // output a, b and then c0, c1 or c2.
    branch.table.with_columns_in_place([&] {
      std::vector<NamedColumn> cols;
      cols.emplace_back("c" + std::to_string(i), int_lit(i));
      return cols;
    }());
    f = std::move(branch).finish();
  }
  return f;
}

TEST(Fork, BranchesReadEveryBaseColumnThroughTheForkNode) {
  ForkBuilder f = fork(source_table("t", {"a", "b"}));
  // Captured now, because add_branch moves f away and the branch names and references checked
  // below are built from this text.
  const std::string fork_name = f.name.to_string();
  EXPECT_TRUE(std::regex_match(fork_name, std::regex("fork_@[A-Za-z0-9]{7}")));
  EXPECT_EQ(ref_texts(f.fork.value_nodes), (Strings{"t:a", "t:b"}));
  EXPECT_EQ(f.base.name.text(), "t");

  ForkBranchBuilder first = std::move(f).add_branch();
  // A new branch has no upstream nodes of its own; the base and fork nodes stay with the fork
  // until union_into puts them in the list.
  EXPECT_TRUE(first.table.nodes.empty());
  EXPECT_EQ(ref_texts(first.table.table.value_nodes),
            (Strings{fork_name + ":a", fork_name + ":b"}));
  // The branch opens with a select that maps each base column to itself, in base order, using
  // plain column names rather than references to the fork node.
  TableOperation::Select select;
  for (const char* c : {"a", "b"}) select.columns.emplace_back(ColumnName(c), col(c));
  EXPECT_EQ(first.table.table.table_operations, std::vector{TableOperation{select}});
  // fork_name goes into the pattern unescaped, which works because it holds just letters, digits,
  // underscores and an @.
  EXPECT_TRUE(std::regex_match(first.table.name.to_string(),
                               std::regex(fork_name + "table_branch_0_@[A-Za-z0-9]{7}")))
      << first.table.name;

  f = std::move(first).finish();
  ASSERT_EQ(f.branches.size(), 1u);
  ForkBranchBuilder second = std::move(f).add_branch();
  EXPECT_TRUE(std::regex_match(second.table.name.to_string(),
                               std::regex(fork_name + "table_branch_1_@[A-Za-z0-9]{7}")));
  // The open branch carries the fork along, with the one finished branch inside; the new branch is
  // not counted until finish.
  EXPECT_EQ(second.fork.branches.size(), 1u);
}

TEST(Fork, JoinBranchesPutsTheResultAtTheLowerPosition) {
  // Both argument orders are tried: left and right decide the roles in the join, while the smaller
  // index decides where the result is stored.
  for (auto [left, right] : {std::pair{2, 0}, std::pair{0, 2}}) {
    SCOPED_TRACE(std::to_string(left) + "," + std::to_string(right));
    ForkBuilder f = fork_with_branches(3);
    // Names are copied out first, since join_branches rewrites the branch list that they are read
    // from.
    const std::string b0 = f.branches[0].name.to_string();
    const std::string b1 = f.branches[1].name.to_string();
    const std::string b2 = f.branches[2].name.to_string();
    const std::string lname = left == 0 ? b0 : b2, rname = left == 0 ? b2 : b0;
    std::vector<JoinKey> keys;
    keys.emplace_back(col("a"), col("a"));
    ASSERT_TRUE(f.join_branches(left, right, JoinMode::Inner, std::move(keys), "_x").ok());
    ASSERT_EQ(f.branches.size(), 2u);
    EXPECT_EQ(f.branches[1].name.to_string(), b1);
    // The join is the last upstream node of the merged branch, and the branch's open table reads
    // from it.
    const Join& join = std::get<Join>(f.branches[0].nodes.back().spec);
    EXPECT_EQ(join.left.to_string(), lname);
    EXPECT_EQ(join.right.to_string(), rname);
    EXPECT_EQ(join.suffix, "_x");
    const std::string left_extra = left == 0 ? "c0" : "c2";
    const std::string right_extra = left == 0 ? "c2" : "c0";
    // The suffix goes only on right columns that clash. For left 2 and right 0 the outputs are a,
    // b, c2, a_x, b_x, c0; the key column a is kept from both sides.
    EXPECT_EQ(output_names(f.branches[0]),
              (Strings{"a", "b", left_extra, "a_x", "b_x", right_extra}));
    build_checked(std::move(f).union_into());
  }
}

TEST(Fork, JoinBranchesRefusesBadIndexesAndChangesNothing) {
  // With two branches these are an index joined to itself, a right index past the end, and a left
  // index equal to the count, the first value out of range.
  for (auto [left, right] : {std::pair{1, 1}, std::pair{0, 5}, std::pair{2, 0}}) {
    ForkBuilder f = fork_with_branches(2);
    // A copy taken before the call, against which names, nodes and open tables are compared to
    // show that a refused join leaves the fork usable.
    const std::vector<TableBuilder> before = f.branches;
    const Result<void> r = f.join_branches(left, right, JoinMode::Left, {}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "cannot join branches " + std::to_string(left) + " and " +
                               std::to_string(right) +
                               ": two different indexes below the number of finished branches "
                               "(2) are needed");
    ASSERT_EQ(f.branches.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(f.branches[i].name, before[i].name);
      EXPECT_EQ(f.branches[i].nodes, before[i].nodes);
      EXPECT_EQ(f.branches[i].table, before[i].table);
    }
  }
}

TEST(Fork, UnionIntoOrdersBranchesUnionBaseAndFork) {
  {  // no branch: the base itself
    ForkBuilder f = fork(source_table("t", {"a"}));
    // Copied first because union_into consumes f along with its base.
    const TableBuilder base = f.base;
    TableBuilder result = std::move(f).union_into();
    EXPECT_EQ(result.name, base.name);
    EXPECT_EQ(result.nodes, base.nodes);
    EXPECT_EQ(result.table, base.table);
  }
  {  // one branch: no union node
    ForkBuilder f = fork_with_branches(1);
    const std::string fork_name = f.name.to_string(), b0 = f.branches[0].name.to_string();
    TableBuilder result = std::move(f).union_into();
    EXPECT_EQ(result.name.to_string(), b0);
    // The result is the branch's own open table, so its nodes are what the branch reads: the base
    // sources, the base table, then the fork node.
    EXPECT_EQ(names_of(result.nodes), (Strings{"t_a", "t_b", "t", fork_name}));
    EXPECT_EQ(std::get<Fork>(result.nodes.back().spec),
              (Fork{{ValueNodeRef(NodeName("t"), ColumnName("a")),
                     ValueNodeRef(NodeName("t"), ColumnName("b"))}}));
    build_checked(std::move(result));
  }
  {  // two branches
    ForkBuilder f = fork_with_branches(2);
    const std::string fork_name = f.name.to_string(), b0 = f.branches[0].name.to_string(),
                      b1 = f.branches[1].name.to_string();
    TableBuilder result = std::move(f).union_into();
    Strings names = names_of(result.nodes);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_TRUE(std::regex_match(names[2], std::regex("union_@[A-Za-z0-9]{7}")));
    names[2] = "U";
    // Branches and union come before the base and fork they depend on, so the node list is not in
    // dependency order. The union's random name is replaced by U to let the whole order be
    // compared.
    EXPECT_EQ(names, (Strings{b0, b1, "U", "t_a", "t_b", "t", fork_name}));
    // The union offers the columns of both branches in order of first appearance, although c0 and
    // c1 each exist in one branch only.
    EXPECT_EQ(output_names(result), (Strings{"a", "b", "c0", "c1"}));
    build_checked(std::move(result));
  }
}

TEST(Partition, BranchesAreNamedByIndexAndFiltered) {
  SubsetBuilder p = partition(source_table("t", {"a", "b"}));
  const std::string pname = p.name.to_string();
  EXPECT_TRUE(std::regex_match(pname, std::regex("partition_@[A-Za-z0-9]{7}")));
  const Condition big = greater(col("a"), int_lit(10));
  SubsetBranchBuilder first = std::move(p).add_branch(big);
  EXPECT_EQ(first.index, 0u);
  // Unlike fork branches, partition branches get no random tail: the partition's own name plus the
  // index makes them distinct.
  EXPECT_EQ(first.table.name.to_string(), pname + "partition_branch_0");
  EXPECT_EQ(ref_texts(first.table.table.value_nodes), (Strings{pname + ":a", pname + ":b"}));
  ASSERT_EQ(first.table.table.table_operations.size(), 2u);
  // Operation 0 is already there when the condition is added, so the filter follows it at index 1.
  EXPECT_EQ(first.table.table.table_operations[1], TableOperation{TableOperation::Filter{big}});
  p = std::move(first).finish();

  const Condition rest = Condition(Condition::Not{Box<Condition>(big)});
  SubsetBranchBuilder second = std::move(p).add_branch(rest);
  EXPECT_EQ(second.index, 1u);
  EXPECT_EQ(second.table.name.to_string(), pname + "partition_branch_1");
  // The partition node collects the conditions in branch order, so the branch with index 1 belongs
  // to conditions[1].
  EXPECT_EQ(second.subset.conditions, (std::vector<Condition>{big, rest}));
  second.table.select_in_place({"b"});
  p = std::move(second).finish();
  build_checked(std::move(p).union_into());
}

TEST(Partition, WithoutBranchesGivesTheBase) {
  SubsetBuilder p = partition(source_table("t", {"a"}));
  TableBuilder result = std::move(p).union_into();
  EXPECT_EQ(result.name.text(), "t");
  // With no branches the partition node itself is left out, and just the base's source and table
  // are built.
  EXPECT_EQ(names_of(build_checked(std::move(result))), (Strings{"t_a", "t"}));
}

}  // namespace
}  // namespace vorla_client::dsl
