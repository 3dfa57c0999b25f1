// A breakdown: one table turned into a tree of aggregation levels. With n
// grouping keys there are n + 1 levels; level 0 is the grand total, level k
// groups by the first k keys. Every level row is a node of the tree, named by
// five identity columns (level number and name, node id, parent id, display
// name). This header holds the description of a breakdown, its per-level
// operations, and the expression builders both roads share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorla_client/graph/table.hpp"
#include "vorla_client/model/aggregation.hpp"
#include "vorla_client/model/condition.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client::breakdown {

// The level identity columns.
inline constexpr std::string_view BRK_LEVEL_VALUE = "LEVEL_VALUE";
inline constexpr std::string_view BRK_LEVEL_NAME = "LEVEL_NAME";
inline constexpr std::string_view BRK_NODE_ID = "NODE_ID";
inline constexpr std::string_view BRK_PARENT_NODE_ID = "PARENT_NODE_ID";
inline constexpr std::string_view BRK_NODE_NAME = "NODE_NAME";

// The separator of node-id parts when none is given.
inline constexpr std::string_view kDefaultNodeIdSeparator = ":";

// Levels start <= k < end; a range whose end is not above its start covers none.
struct LevelRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool covers(std::uint64_t level) const noexcept { return start <= level && level < end; }
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};

// What a level operation does to the rows of the levels it applies to.
struct LevelOperation {
  // The payloads are those of the table operations of the same names.
  using Sort = TableOperation::Sort;
  using Filter = TableOperation::Filter;
  using Limit = vorla_client::Limit;

  using Variant = std::variant<Sort, Filter, Limit>;
  static constexpr std::string_view kVariantNames[] = {"Sort", "Filter", "Limit"};

  Variant op;
  friend bool operator==(const LevelOperation&, const LevelOperation&) = default;
};

// An operation and the levels it applies to (absent: every level).
struct LevelOperationEntry {
  std::optional<LevelRange> range;
  LevelOperation operation;

  bool applies_to(std::uint64_t level) const noexcept { return !range || range->covers(level); }
  friend bool operator==(const LevelOperationEntry&, const LevelOperationEntry&) = default;
};

// One column of one level on the road with level operations: the temporary
// name under which it lives in the shared row table, and its expression.
struct LevelColumn {
  std::string temporary_name;
  Expression expression;
  friend bool operator==(const LevelColumn&, const LevelColumn&) = default;
};
// A level's columns by final name, in byte order of the names.
using LevelColumns = std::map<ColumnName, LevelColumn>;
// Every level's columns, by level number ascending.
using LevelColumnMap = std::map<std::uint64_t, LevelColumns>;

struct Breakdown {
  std::vector<ValueNodeRef> attributes;          // grouping keys, in order
  std::vector<Aggregation> value_nodes;          // computed at every level
  Condition filter;                              // rows that take part; `True` for all
  std::optional<std::string> node_id_separator;  // absent: ":"
  std::vector<LevelOperationEntry> level_operations;

  friend bool operator==(const Breakdown&, const Breakdown&) = default;

  // The separator in force.
  std::string_view separator() const noexcept {
    return node_id_separator ? std::string_view(*node_id_separator) : kDefaultNodeIdSeparator;
  }

  // Identity-column expressions of the level whose keys are `keys` (the
  // first k grouping keys; only their column parts are read).
  // LEVEL_NAME: "totals" at level 0, else the last key's column name.
  static Expression create_level_name(const std::vector<ValueNodeRef>& keys);
  // NODE_ID: "root" and every key's text, nulls kept out.
  static Expression create_node_id(const std::vector<ValueNodeRef>& keys,
                                   std::string_view separator);
  // PARENT_NODE_ID: a null text at level 0, else the NODE_ID form over all
  // keys but the last.
  static Expression create_parent(const std::vector<ValueNodeRef>& keys,
                                  std::string_view separator);
  // NODE_NAME: "root" at level 0, else the last key's value as text.
  static Expression create_node_name(const std::vector<ValueNodeRef>& keys);
  // LEVEL_VALUE: the level number as an integer literal.
  static Expression create_level_value(std::uint64_t level);

  // For the road with level operations: each level's identity columns and
  // one column per distinct aggregation value column, as window expressions
  // over the level's keys (level 0 unwindowed), with temporary names
  // "LEVEL_{k}_{column}_{id}" sharing one id drawn per call. An aggregation
  // whose column is named like an identity column is dropped: the identity
  // column is what node ids, limits and parent links rest on.
  LevelColumnMap build_column_level_expressions() const;
};

// The window expression of `aggregation` over row values (before windowing).
Expression level_aggregate_expression(const Aggregation& aggregation);

// True for the five identity column names.
bool is_identity_column(std::string_view name) noexcept;

}  // namespace vorla_client::breakdown
