// The breakdown entry, the plain road and the assembly of the levels.
#include "vorla_client/breakdown/breakdown_builder.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::breakdown {
namespace {

using dsl::col;
using dsl::TableBuilder;

// Keys, sort and identity columns of one level on the plain road.
void build_plain_level(TableBuilder& level, const Breakdown& breakdown, std::size_t k,
                       std::string_view separator, const NodeName& name,
                       const std::vector<ColumnName>& aggregation_names) {
  // The first k attributes are this level's keys: with region and city, k = 1 groups by region
  // alone and k = 0 by nothing, which makes the grand total.
  const std::vector<ValueNodeRef> keys(
      breakdown.attributes.begin(), breakdown.attributes.begin() + static_cast<std::ptrdiff_t>(k));
  // Every level gets the same aggregations and filter, so its totals cover the same input rows as
  // the levels above and below it.
  level.group_by_in_place(GroupBy{keys, breakdown.value_nodes, breakdown.filter});
  // The grand total has no key, and keys.back() on an empty vector would be undefined.
  if (k > 0) {
    // The order of a level's nodes, on which NODE_ORDER rests.
    append_operation(level,
                     TableOperation::Sort{{SortBy{col(keys.back().column.text()), false, true}}});
  }
  TableOperation::WithColumns identity;
  identity.columns.emplace_back(ColumnName(BRK_LEVEL_VALUE), Breakdown::create_level_value(k));
  identity.columns.emplace_back(ColumnName(BRK_LEVEL_NAME), Breakdown::create_level_name(keys));
  identity.columns.emplace_back(ColumnName(BRK_NODE_ID),
                                Breakdown::create_node_id(keys, separator));
  identity.columns.emplace_back(ColumnName(BRK_PARENT_NODE_ID),
                                Breakdown::create_parent(keys, separator));
  identity.columns.emplace_back(ColumnName(BRK_NODE_NAME), Breakdown::create_node_name(keys));
  append_operation(level, std::move(identity));

  // The generated suffix keeps the levels' table names apart, also when the same breakdown is
  // built twice.
  level.name = NodeName(
      vorla_base::gen_rand_id("brk_with_derived_" + name.to_string() + "_lvl" + std::to_string(k) + "_"));
  // All levels must end with the same columns in the same order, because to_table_ops unions them.
  // The grouping keys are left out for that reason: their number differs from level to level, and
  // the node columns already carry their values.
  TableOperation::Select keep;
  for (const ColumnName& c : aggregation_names) keep.columns.emplace_back(c, col(c.text()));
  for (std::string_view c :
       {BRK_LEVEL_VALUE, BRK_LEVEL_NAME, BRK_NODE_ID, BRK_PARENT_NODE_ID, BRK_NODE_NAME})
    keep.columns.emplace_back(ColumnName(c), col(c));
  append_operation(level, std::move(keep));
}

BreakdownBuilder plain_breakdown(const Breakdown& breakdown, TableBuilder input, NodeName name) {
  // The output columns have to be read before the next statement moves the input away.
  Fork fork_record{input.current_outputs()};
  dsl::ForkBuilder fork{{},
                        std::move(input),
                        std::move(fork_record),
                        NodeName(vorla_base::gen_rand_id("brk_fork_" + name.to_string() + "_"))};
  const std::string_view separator = breakdown.separator();
  std::vector<ColumnName> aggregation_names;
  for (const Aggregation& a : breakdown.value_nodes)
    aggregation_names.push_back(dsl::aggregated_value(a).column);
  // The bound is inclusive: two keys give k = 0, 1 and 2, three branches in all.
  for (std::size_t k = 0; k <= breakdown.attributes.size(); ++k) {
    // Adding a branch consumes the fork and finish() hands it back, so it must be assigned again
    // before the next round. Branches are added in ascending k, and their position later serves as
    // the level number.
    dsl::ForkBranchBuilder branch = std::move(fork).add_branch();
    build_plain_level(branch.table, breakdown, k, separator, name, aggregation_names);
    fork = std::move(branch).finish();
  }
  return make_breakdown_builder(std::move(fork), std::move(name), breakdown.value_nodes);
}

// NODE_ORDER_PATH from the order columns, the farthest ancestor first; then
// the step columns other than NODE_ORDER dropped.
void add_node_order_path(TableBuilder& builder, std::vector<std::string> order_names,
                         const std::string& tmp_parent) {
  // The names arrive nearest first. NODE_ORDER, NODE_ORDER_1, NODE_ORDER_2 gives NODE_ORDER_2 as
  // the head of the path, then NODE_ORDER_1 and NODE_ORDER, so the path reads from the top of the
  // tree down to the row itself.
  const std::string last = std::move(order_names.back());
  order_names.pop_back();
  std::vector<Expression> rest;
  for (auto it = order_names.rbegin(); it != order_names.rend(); ++it) rest.push_back(col(*it));
  builder = std::move(builder).with_column(
      std::string(kNodeOrderPath), dsl::concat_with_sep(col(last), ".", true, std::move(rest)));
  // The drop comes after the path column because the path reads these columns. The farthest one
  // was popped from the list and is added back by hand below.
  std::vector<std::string> dropped;
  for (std::string& n : order_names)
    if (n != kNodeOrder) dropped.push_back(std::move(n));
  dropped.push_back(tmp_parent);
  dropped.push_back(last);
  builder.drop_many_in_place(dropped);
}

}  // namespace

void append_operation(TableBuilder& builder, TableOperation::Variant operation) {
  builder.table.table_operations.push_back(TableOperation{std::move(operation)});
}

BreakdownBuilder make_breakdown_builder(dsl::ForkBuilder fork, NodeName name,
                                        const std::vector<Aggregation>& aggregations) {
  BreakdownBuilder result;
  result.levels.reserve(fork.branches.size());
  // Branch k becomes level k, so the caller must have added the branches in level order.
  for (TableBuilder& branch : fork.branches)
    result.levels.push_back(BreakdownLevelBuilder{std::move(branch)});
  result.breakdown_name = std::move(name);
  result.base = std::move(fork.base);
  result.fork = std::move(fork.fork);
  result.fork_name = std::move(fork.name);
  for (const Aggregation& a : aggregations)
    result.aggregation_names.push_back(dsl::aggregated_value(a).column);
  return result;
}

BreakdownBuilder breakdown(TableBuilder builder, std::string_view breakdown_name,
                           const std::vector<ColumnName>& grouping_keys,
                           std::vector<Aggregation> aggregations, Condition filter,
                           std::vector<LevelOperationEntry> level_operations,
                           std::optional<std::string> node_id_separator) {
  Breakdown description;
  description.attributes.reserve(grouping_keys.size());
  // The key's own text also fills the node part of the reference; the identity expressions read
  // the column part alone.
  for (const ColumnName& key : grouping_keys)
    description.attributes.emplace_back(NodeName(key.shared_text().view()), key);
  description.value_nodes = std::move(aggregations);
  description.filter = std::move(filter);
  description.node_id_separator = std::move(node_id_separator);
  description.level_operations = std::move(level_operations);
  return apply_breakdown_to(description, std::move(builder), NodeName(breakdown_name));
}

BreakdownBuilder apply_breakdown_to(const Breakdown& breakdown, TableBuilder input, NodeName name) {
  if (!breakdown.level_operations.empty())
    return apply_breakdown_with_partitioning(breakdown, std::move(input), std::move(name));
  return plain_breakdown(breakdown, std::move(input), std::move(name));
}

// Uses the builder up: levels, base, fork and names are moved out. The levels are first stacked,
// then siblings are numbered, then repeated self-joins collect the numbers of each row's
// ancestors, and these are joined into the path.
TableBuilder BreakdownBuilder::to_table_ops() && {
  const std::size_t level_count = levels.size();
  // Puts back together the fork that make_breakdown_builder took apart, so that one union can
  // close all levels.
  dsl::ForkBuilder level_fork{{}, std::move(base), std::move(fork), std::move(fork_name)};
  for (BreakdownLevelBuilder& level : levels) level_fork.branches.push_back(std::move(level.table));
  TableBuilder builder = std::move(level_fork).union_into();

  // Partitioning by parent makes the numbering start again for each group of siblings. It has to
  // precede the joins below, which copy this column from ancestor rows.
  builder = std::move(builder).with_column(
      std::string(kNodeOrder),
      dsl::over_with_options(Expression::RowNumber{1},
                             std::vector<Expression>{col(BRK_PARENT_NODE_ID)}, std::nullopt,
                             WindowMapping::GroupsToRows));

  // Generated names keep the helper columns from clashing with aggregation columns of the caller.
  const std::string joined_parent = vorla_base::gen_rand_id("JOINED_PARENT_ID_");
  const std::string tmp_parent = vorla_base::gen_rand_id("TMP_PARENT_");
  const std::string joined_node = vorla_base::gen_rand_id("JOINED_NODE_ID_");
  std::vector<std::string> order_names{std::string(kNodeOrder)};
  // This column is a cursor that climbs the tree, while PARENT_NODE_ID itself stays as it is.
  builder = std::move(builder).with_column(tmp_parent, col(BRK_PARENT_NODE_ID));

  // Each step joins every row to the row of its current ancestor, taking
  // that ancestor's NODE_ORDER, and moves one level up.
  const std::size_t steps = std::max<std::size_t>(level_count, 2) - 1;
  // Three levels need two steps, as the deepest row has two ancestors. A single level still takes
  // one step, so order_names holds at least two entries and add_node_order_path never takes
  // NODE_ORDER itself for the farthest column and drops it.
  for (std::size_t i = 1; i <= steps; ++i) {
    const std::string order_i = std::string(kNodeOrder) + "_" + std::to_string(i);
    // A self-join: the first branch is the table unchanged, the second a narrow copy that serves
    // as the ancestor lookup.
    dsl::ForkBuilder step = dsl::fork(std::move(builder));
    step = std::move(step).add_branch().finish();
    dsl::ForkBranchBuilder right = std::move(step).add_branch();
    append_operation(right.table,
                     TableOperation::Select{{{ColumnName(joined_node), col(BRK_NODE_ID)},
                                             {ColumnName(joined_parent), col(BRK_PARENT_NODE_ID)},
                                             {ColumnName(order_i), col(kNodeOrder)}}});
    step = std::move(right).finish();
    // The left join keeps rows that have run out of ancestors, such as the root after its first
    // step; their order column for this step is then null.
    std::vector<JoinKey> on;
    on.emplace_back(col(tmp_parent), col(joined_node));
    // Indexes 0 and 1 always exist here.
    (void)step.join_branches(0, 1, JoinMode::Left, std::move(on), std::nullopt);
    builder = std::move(step).union_into();
    // The cursor must take the ancestor's parent before that column is dropped. With keys EU and
    // Paris, the deepest row's cursor goes from the EU node to the root and then to null. The drop
    // frees both joined names for reuse in the next step.
    builder = std::move(builder).with_column(tmp_parent, col(joined_parent));
    builder.drop_many_in_place({joined_node, joined_parent});
    order_names.push_back(order_i);
  }
  add_node_order_path(builder, std::move(order_names), tmp_parent);

  // Constants come after the joins, so they need not be carried through them.
  for (auto& [column, value] : scalar_columns) {
    TableOperation::WithColumns constant;
    constant.columns.emplace_back(std::move(column), Expression(std::move(value)));
    append_operation(builder, std::move(constant));
  }
  // Named last, once no further fork or union follows, so the name lands on the finished table.
  builder.name = std::move(breakdown_name);
  return builder;
}

}  // namespace vorla_client::breakdown
