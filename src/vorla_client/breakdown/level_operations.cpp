// The breakdown road with level operations: window columns per level on the
// input rows, the operations applied deepest level first, one row per node
// cut out for each level.
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "vorla_base/random_names.hpp"
#include "vorla_client/breakdown/breakdown_builder.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::breakdown {
namespace {

using dsl::col;
using dsl::TableBuilder;

// GroupsToRows gives each row the result of its own partition, so no rows are merged.
Expression window_over(Expression input, const std::string& partition_column) {
  return dsl::over_with_options(std::move(input), std::vector<Expression>{col(partition_column)},
                                std::nullopt, WindowMapping::GroupsToRows);
}

Condition equals_int(const std::string& column, std::int64_t value) {
  return Condition::Equals{col(column), PredicateValue::integer(value), false};
}

// Throws if the level lacks the name. The identity columns can be looked up this way because
// build_column_level_expressions puts them in at each level.
const std::string& temporary(const LevelColumns& columns, std::string_view name) {
  return columns.at(ColumnName(name)).temporary_name;
}

// Level column names -> their temporary columns; other names stay raw row
// columns.
using RenameMap = std::map<std::string, std::string, std::less<>>;

// Points references at this level's temporary columns. An operation on revenue at level 1 thus
// sees the node's aggregate, while a name that is not in the map still reads the row's own value.
template <class Tree>
void rename_refs(Tree& tree, const RenameMap& renames) {
  dsl::for_each_ref_mut(tree, [&renames](ValueNodeRef& ref) {
    auto it = renames.find(ref.column.text());
    if (it == renames.end()) return;
    // The new reference has a default node name, so the node that the old one named is dropped
    // along with its column.
    ref = ValueNodeRef(NodeName(), ColumnName(it->second));
  });
}

// Keeps, per parent node, the level-k nodes whose place by first appearance
// lies after `offset` and within `limit` of it.
void apply_limit(TableBuilder& builder, const Limit& limit, const LevelColumns& columns) {
  // With neither bound set nothing is cut, and the helper columns would be added for nothing.
  if (!limit.offset && !limit.limit) return;
  // A missing offset skips no node, and a missing limit becomes the largest 32-bit count.
  const std::int64_t off = limit.offset.value_or(0);
  const std::uint32_t lim = limit.limit.value_or(std::numeric_limits<std::uint32_t>::max());
  const std::string row = vorla_base::gen_rand_id("BRK_LIMIT_row_number");
  const std::string first_row = vorla_base::gen_rand_id("BRK_LIMIT_min_row_number");
  const std::string place = vorla_base::gen_rand_id("BRK_LIMIT_group_rank");

  // Numbers the rows in their present order, so a sort applied earlier in the operation list
  // decides which nodes count as first.
  append_operation(builder, WithRowNumber{ColumnName(row), std::nullopt});
  builder = std::move(builder).with_column(
      first_row, window_over(dsl::min(col(row)), temporary(columns, BRK_NODE_ID)));
  // All rows of a node share its first row number, and a dense rank leaves no gaps. Rows A, B, A,
  // B under one parent therefore get places 1, 2, 1, 2, which counts nodes and not rows.
  builder = std::move(builder).with_column(
      place,
      window_over(dsl::rank(col(first_row), RankOptions{RankMethod::Dense, false}, std::nullopt),
                  temporary(columns, BRK_PARENT_NODE_ID)));
  // Both bounds are exclusive and places start at 1. Offset 2 and limit 3 give an end of 6, so
  // places 3, 4 and 5 stay.
  std::vector<Condition> window;
  window.push_back(Condition::Greater{col(place), PredicateValue::integer(off)});
  window.push_back(
      Condition::Less{col(place), PredicateValue::integer(limit_window_end(off, lim))});
  builder.filter_in_place(Condition::And{std::move(window)});
  // The helper columns are needed only for the filter and must not reach later operations.
  builder.drop_many_in_place({row, first_row, place});
}

void apply_level_operation(TableBuilder& builder, const LevelOperation& operation,
                           const LevelColumns& columns, const RenameMap& renames) {
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, LevelOperation::Sort>) {
          // The stored operation is const and names the public columns, so a copy is renamed and
          // the breakdown stays reusable for other levels.
          LevelOperation::Sort sort = op;
          for (SortBy& key : sort.keys) rename_refs(key.by, renames);
          append_operation(builder, std::move(sort));
        } else if constexpr (std::is_same_v<T, LevelOperation::Filter>) {
          LevelOperation::Filter filter = op;
          rename_refs(filter.condition, renames);
          append_operation(builder, std::move(filter));
        } else {
          apply_limit(builder, op, columns);
        }
      },
      operation.op);
}

}  // namespace

// Gives the first place that is no longer kept: offset 0 and limit 5 give 6. A sum that would
// overflow is held at the largest 64-bit value.
std::int64_t limit_window_end(std::int64_t offset, std::uint32_t limit) noexcept {
  // lim + 1 fits in 64 bits; only the addition of the offset can overflow.
  const std::int64_t width = static_cast<std::int64_t>(limit) + 1;
  if (offset > std::numeric_limits<std::int64_t>::max() - width)
    return std::numeric_limits<std::int64_t>::max();
  return offset + width;
}

// Each level's columns are appended after the operations of the deeper levels. If a city filter
// removes rows, the country and root aggregates are then computed from the remaining rows only;
// running the levels in another order would change the totals.
TableBuilder breakdown_with_partitioning(const Breakdown& breakdown, TableBuilder builder,
                                         const LevelColumnMap& levels) {
  // The decrement sits in the condition so that the unsigned counter visits level 0 and then stops
  // without wrapping around.
  for (std::size_t k = breakdown.attributes.size() + 1; k-- > 0;) {
    const auto level = levels.find(k);
    if (level == levels.end()) continue;
    const LevelColumns& columns = level->second;
    TableOperation::WithColumns added;
    RenameMap renames;
    for (const auto& [name, column] : columns) {
      added.columns.emplace_back(ColumnName(column.temporary_name), column.expression);
      renames.emplace(name.to_string(), column.temporary_name);
    }
    // The columns must exist before this level's operations, which refer to them through the
    // renames.
    append_operation(builder, std::move(added));
    // Entries run in list order, so a sort placed before a limit affects which nodes the limit
    // keeps.
    for (const LevelOperationEntry& entry : breakdown.level_operations)
      if (entry.applies_to(k)) apply_level_operation(builder, entry.operation, columns, renames);
  }
  return builder;
}

BreakdownBuilder apply_breakdown_with_partitioning(const Breakdown& breakdown, TableBuilder input,
                                                   NodeName name) {
  // Rows the filter rejects count for no level.
  if (breakdown.filter.index() != Condition::kTrue) input.filter_in_place(breakdown.filter);
  const LevelColumnMap levels = breakdown.build_column_level_expressions();
  // Must happen before the fork, so that all branches read the same surviving rows and the same
  // temporary columns.
  input = breakdown_with_partitioning(breakdown, std::move(input), levels);

  dsl::ForkBuilder fork = dsl::fork(std::move(input));
  const std::string row_in_node = vorla_base::gen_rand_id("");
  for (const auto& [k, columns] : levels) {
    dsl::ForkBranchBuilder branch = std::move(fork).add_branch();
    TableBuilder& level = branch.table;
    level.filter_in_place(
        equals_int(temporary(columns, BRK_LEVEL_VALUE), static_cast<std::int64_t>(k)));
    // The first row of each node of the level stays.
    TableOperation::WithColumns numbered;
    // Numbering starts at 0 within each node id, so the filter for 0 below keeps one row per node.
    // The level's aggregates are repeated across a node's rows, so that row carries the node's
    // values.
    numbered.columns.emplace_back(
        ColumnName(row_in_node),
        window_over(Expression::RowNumber{0}, temporary(columns, BRK_NODE_ID)));
    append_operation(level, std::move(numbered));
    level.filter_in_place(equals_int(row_in_node, 0));
    level.drop_in_place(ColumnName(row_in_node));
    // Restores the public names and leaves behind the raw columns and those of other levels. Every
    // level holds the same set of names, so the branches have matching columns.
    TableOperation::Select final_names;
    for (const auto& [column_name, column] : columns)
      final_names.columns.emplace_back(column_name, col(column.temporary_name));
    append_operation(level, std::move(final_names));
    // add_branch moved the fork into the branch, so it has to be taken back before the next level
    // can be added.
    fork = std::move(branch).finish();
  }

  return make_breakdown_builder(std::move(fork), std::move(name), breakdown.value_nodes);
}

}  // namespace vorla_client::breakdown
