// Forks and partitions: a base builder whose table feeds a fork node, and
// branches that each start from a new table reading every base column
// through that node. Branches are opened one at a time (the fork moves into
// the open branch and comes back when it is finished), may be joined
// pairwise, and are finished together by a union.
//
//   ForkBuilder f = fork(std::move(base));
//   ForkBranchBuilder b = std::move(f).add_branch();
//   b.table.filter_in_place(cond);
//   f = std::move(b).finish();
//   TableBuilder result = std::move(f).union_into();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorla_base/result.hpp"
#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/graph/fork.hpp"
#include "vorla_client/model/condition.hpp"

namespace vorla_client::dsl {

using vorla_base::Error;
using vorla_base::Result;

struct ForkBranchBuilder;
struct SubsetBranchBuilder;

struct ForkBuilder {
  std::vector<TableBuilder> branches;  // finished branches, in finishing order
  TableBuilder base;                   // the forked builder, unchanged while open
  Fork fork;                           // the base's output columns at fork time
  NodeName name;                       // the fork node's name

  // Opens a branch whose table reads every base column through the fork.
  ForkBranchBuilder add_branch() &&;
  // Joins finished branch `left_branch_index` (left side) with
  // `right_branch_index`; the result takes the lower position and the other
  // is removed. Out-of-range or equal indexes: an error, the fork unchanged.
  Result<void> join_branches(std::size_t left_branch_index, std::size_t right_branch_index,
                             JoinMode join_mode, std::vector<JoinKey> join_on,
                             std::optional<std::string> suffix);
  // The branches unioned, followed by the finished base and the fork node;
  // with no branch, the base itself.
  TableBuilder union_into() &&;
};

// One open branch of a fork; the fork rides along until `finish`.
struct ForkBranchBuilder {
  TableBuilder table;
  ForkBuilder fork;

  // Appends the branch's builder, unfinished, to the fork's branches.
  ForkBuilder finish() &&;
};

// A partition: a fork whose branches each keep the rows meeting a condition.
struct SubsetBuilder {
  std::vector<TableBuilder> branches;  // finished branches
  TableBuilder base;                   // the partitioned builder
  Fork fork;                           // the base's output columns
  std::vector<Condition> conditions;   // each branch's condition, in opening order
  NodeName name;                       // the partition's fork node name

  // Opens a branch named "{name}partition_branch_{index}" filtered by `condition`.
  SubsetBranchBuilder add_branch(Condition condition) &&;
  // As ForkBuilder::union_into.
  TableBuilder union_into() &&;
};

// One open branch of a partition.
struct SubsetBranchBuilder {
  TableBuilder table;
  SubsetBuilder subset;
  std::uint64_t index = 0;  // finished branches when this one was opened

  SubsetBuilder finish() &&;
};

// Consumes `builder` as the base of a new fork named "fork_@…".
ForkBuilder fork(TableBuilder builder);
// Consumes `builder` as the base of a new partition named "partition_@…".
SubsetBuilder partition(TableBuilder builder);

}  // namespace vorla_client::dsl
