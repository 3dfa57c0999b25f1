// Building a breakdown over a table builder. `breakdown` forks the input
// once and builds one branch per level: on the plain road each level is a
// group-by of the first k keys; with level operations every level's columns
// are first computed as windows over the input rows, the operations are
// applied deepest level first, and each level keeps one row per node. The
// levels stay open branches until `to_table_ops` stacks them, numbers the
// nodes among their siblings and adds the path of those numbers.
//
//   BreakdownBuilder b = breakdown(std::move(table), "SALES", {"region"}, {sum_amount},
//                                  Condition::True{}, {}, std::nullopt);
//   TableBuilder finished = std::move(b).to_table_ops();  // open table "SALES"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_client/breakdown/breakdown.hpp"
#include "vorla_client/dsl/fork_builders.hpp"
#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/graph/fork.hpp"
#include "vorla_client/model/predicate_value.hpp"

namespace vorla_client::breakdown {

// The ordering columns added by `to_table_ops`.
inline constexpr std::string_view kNodeOrder = "NODE_ORDER";
inline constexpr std::string_view kNodeOrderPath = "NODE_ORDER_PATH";

struct BreakdownLevelBuilder {
  dsl::TableBuilder table;  // the level's branch; its open table's rows are the level's nodes
};

struct BreakdownBuilder {
  std::vector<BreakdownLevelBuilder> levels;  // entry k is level k; n + 1 entries
  NodeName breakdown_name;                    // the finished table's name, verbatim
  dsl::TableBuilder base;                     // the forked input
  Fork fork;                                  // the input's columns at fork time
  NodeName fork_name;
  std::vector<ColumnName> aggregation_names;  // each aggregation's value column, in order
  std::vector<std::pair<ColumnName, PredicateValue>> scalar_columns;  // constants to add

  // Unions the levels, adds NODE_ORDER and NODE_ORDER_PATH and the scalar
  // columns, and names the open table after the breakdown.
  dsl::TableBuilder to_table_ops() &&;
};

// The entry: consumes `builder`; never fails. Without level operations the
// plain road, otherwise `apply_breakdown_with_partitioning`.
BreakdownBuilder breakdown(dsl::TableBuilder builder, std::string_view breakdown_name,
                           const std::vector<ColumnName>& grouping_keys,
                           std::vector<Aggregation> aggregations, Condition filter,
                           std::vector<LevelOperationEntry> level_operations,
                           std::optional<std::string> node_id_separator);

// The entry's body once the breakdown is described; the road follows from
// whether `level_operations` is empty.
BreakdownBuilder apply_breakdown_to(const Breakdown& breakdown, dsl::TableBuilder input,
                                    NodeName name);

// The road with level operations.
BreakdownBuilder apply_breakdown_with_partitioning(const Breakdown& breakdown,
                                                   dsl::TableBuilder input, NodeName name);

// The level-operation pass alone: for k = n … 0, the level's columns added
// under their temporary names, then each operation that applies to k.
dsl::TableBuilder breakdown_with_partitioning(const Breakdown& breakdown, dsl::TableBuilder builder,
                                              const LevelColumnMap& levels);

// A breakdown builder from a fork whose branches are the levels, in order.
BreakdownBuilder make_breakdown_builder(dsl::ForkBuilder fork, NodeName name,
                                        const std::vector<Aggregation>& aggregations);

// Appends one operation to the open table.
void append_operation(dsl::TableBuilder& builder, TableOperation::Variant operation);

// off + lim + 1, the exclusive upper bound of a level limit's window,
// saturated at the largest 64-bit value instead of overflowing.
std::int64_t limit_window_end(std::int64_t offset, std::uint32_t limit) noexcept;

}  // namespace vorla_client::breakdown
