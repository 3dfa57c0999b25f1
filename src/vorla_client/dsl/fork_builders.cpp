/*
 * Splits one table into branches that read its columns through a shared node, then unions them
 * back into a single table. Adding a branch moves the whole fork or partition into the branch
 * builder, and finishing the branch stores its table and hands the owner back, so branches are
 * built one after another. A fork's branches start with all rows, while a partition's branches
 * each start with a filter.
 */
#include "vorla_client/dsl/fork_builders.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/builder.hpp"
#include "vorla_client/dsl/make_node.hpp"

namespace vorla_client::dsl {
namespace {

// A branch's first table: every forked column read through the fork node.
TableBuilder branch_table(const Fork& fork, const NodeName& fork_name) {
  std::vector<ValueNodeRef> refs;
  refs.reserve(fork.value_nodes.size());
  for (const ValueNodeRef& ref : fork.value_nodes) refs.emplace_back(fork_name, ref.column);
  return Builder{}.with_source_columns(std::move(refs)).to_table();
}

// The branches unioned, then the finished base, then the fork node.
TableBuilder finish_fork(std::vector<TableBuilder> branches, TableBuilder base, Fork fork,
                         NodeName name) {
  // Without branches nothing reads the fork, so the base goes on as it was and no fork node is
  // made.
  if (branches.empty()) return base;
  TableBuilder result = TableBuilder::union_of(std::move(branches));
  append_nodes(result.nodes, std::move(base).build());
  // The node takes the name under which the branch tables already refer to it.
  result.nodes.push_back(make_node(std::move(name), std::move(fork)));
  return result;
}

// Records the columns the table puts out at this moment. Callers must do this before moving the
// builder into the result.
Fork fork_of(const TableBuilder& builder) {
  return Fork{builder.current_outputs()};
}

}  // namespace

ForkBuilder fork(TableBuilder builder) {
  Fork spec = fork_of(builder);
  return ForkBuilder{{}, std::move(builder), std::move(spec), NodeName(vorla_base::gen_rand_id("fork_"))};
}

SubsetBuilder partition(TableBuilder builder) {
  Fork spec = fork_of(builder);
  return SubsetBuilder{
      {}, std::move(builder), std::move(spec), {}, NodeName(vorla_base::gen_rand_id("partition_"))};
}

ForkBranchBuilder ForkBuilder::add_branch() && {
  TableBuilder table = branch_table(fork, name);
  // The number is the count of finished branches, so the first branch gets 0. The name is read
  // here because the return below moves the whole builder.
  std::string prefix(name.text());
  prefix += "table_branch_";
  prefix += std::to_string(branches.size());
  prefix += '_';
  table.name = NodeName(vorla_base::gen_rand_id(prefix));
  return ForkBranchBuilder{std::move(table), std::move(*this)};
}

Result<void> ForkBuilder::join_branches(std::size_t left_branch_index,
                                        std::size_t right_branch_index, JoinMode join_mode,
                                        std::vector<JoinKey> join_on,
                                        std::optional<std::string> suffix) {
  // Bad indexes are refused before anything is moved, so the branches are unchanged on error.
  // Equal indexes would join a table with its own moved-from remains.
  const std::size_t count = branches.size();
  if (left_branch_index >= count || right_branch_index >= count ||
      left_branch_index == right_branch_index) {
    return Error{"cannot join branches " + std::to_string(left_branch_index) + " and " +
                 std::to_string(right_branch_index) +
                 ": two different indexes below the number of finished branches (" +
                 std::to_string(count) + ") are needed"};
  }
  // The right table is moved out, but its slot stays until the erase so that the indexes remain
  // valid.
  TableBuilder right = std::move(branches[right_branch_index]);
  TableBuilder& left = branches[left_branch_index];
  left.join_in_place(std::move(right), join_mode, std::move(join_on), std::move(suffix));
  const std::size_t low = std::min(left_branch_index, right_branch_index);
  const std::size_t high = std::max(left_branch_index, right_branch_index);
  // The joined table takes the lower slot and the higher one is erased. With three branches, left
  // 2 and right 0, the result moves to slot 0 and slot 2 goes; branches after the erased slot move
  // down by one.
  if (left_branch_index != low) branches[low] = std::move(left);
  branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(high));
  return {};
}

TableBuilder ForkBuilder::union_into() && {
  return finish_fork(std::move(branches), std::move(base), std::move(fork), std::move(name));
}

ForkBuilder ForkBranchBuilder::finish() && {
  fork.branches.push_back(std::move(table));
  return std::move(fork);
}

// The condition is kept in the list and also applied as the branch's filter. Conditions are not
// compared with each other, so a row matching two of them appears in both branches and a row
// matching none appears in neither.
SubsetBranchBuilder SubsetBuilder::add_branch(Condition condition) && {
  conditions.push_back(condition);
  const std::uint64_t index = branches.size();
  TableBuilder table = branch_table(fork, name);
  std::string branch_name(name.text());
  branch_name += "partition_branch_";
  branch_name += std::to_string(index);
  // No random part is added here: the partition's generated name and the index tell the branches
  // apart.
  table.name = NodeName(branch_name);
  table.filter_in_place(std::move(condition));
  return SubsetBranchBuilder{std::move(table), std::move(*this), index};
}

TableBuilder SubsetBuilder::union_into() && {
  return finish_fork(std::move(branches), std::move(base), std::move(fork), std::move(name));
}

SubsetBuilder SubsetBranchBuilder::finish() && {
  subset.branches.push_back(std::move(table));
  return std::move(subset);
}

}  // namespace vorla_client::dsl
