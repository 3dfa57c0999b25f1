// The table builder: finished upstream nodes plus one open table to which
// operations are appended, and the operations of the builder language on it.
// Operations on the open table end in `_in_place` and return the builder so
// that calls chain; joins and group-by close the open table into a node and
// continue on a new one. `build` finishes a builder into its node list.
//
//   TableBuilder t = Builder{}.with_source_columns({{src, a}}).to_table();
//   t.filter_in_place(cond).rename_in_place({{"a", "b"}});
//   std::vector<Node> nodes = std::move(t).build();
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorla_client/graph/group_by.hpp"
#include "vorla_client/graph/join.hpp"
#include "vorla_client/graph/node.hpp"
#include "vorla_client/graph/table.hpp"
#include "vorla_client/model/condition.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client::dsl {

// A computed column: its name and the expression that makes it.
using NamedColumn = std::pair<std::string, Expression>;

// The node-name placeholders of `with_columns_from_in_place`: references to
// "this" table and to the other one (made by `left_col` / `right_col`).
inline constexpr std::string_view kLeftTablePlaceholder = "__LEFT__";
inline constexpr std::string_view kRightTablePlaceholder = "__RIGHT__";

struct TableBuilder {
  std::vector<Node> nodes;  // finished nodes upstream of the open table, in order added
  Table table;              // the open table
  NodeName name;            // the node name the open table will have

  // The empty builder: no nodes, an empty table, a generated placeholder name.
  TableBuilder();
  TableBuilder(std::vector<Node> nodes, Table table, NodeName name);

  // Copies are deep; names share their text.
  TableBuilder(const TableBuilder&) = default;
  TableBuilder(TableBuilder&&) noexcept = default;
  TableBuilder& operator=(const TableBuilder&) = default;
  TableBuilder& operator=(TableBuilder&&) noexcept = default;

  // The open table's output columns under the builder's name, now.
  std::vector<ValueNodeRef> current_outputs() const;

  // The node list: finished nodes, then the open table; first node of each
  // name kept, same-column source nodes merged, references re-pointed.
  std::vector<Node> build() &&;

  // ---- operations on the open table (append exactly one operation)
  TableBuilder& filter_in_place(Condition condition);
  // Select (c, col(c)) for each name, as given.
  TableBuilder& select_in_place(const std::vector<std::string>& columns);
  // Select (name, expression) for each (expression, name) pair, as given.
  TableBuilder& select_as_in_place(std::vector<std::pair<Expression, std::string>> items);
  // Select every current output, renamed by the (old, new) pairs; a later
  // pair for the same old name wins.
  TableBuilder& rename_in_place(const std::vector<std::pair<std::string, std::string>>& pairs);
  // Select every current output whose name is not listed.
  TableBuilder& drop_many_in_place(const std::vector<std::string>& columns);
  TableBuilder& drop_in_place(const ColumnName& column);
  TableBuilder& with_columns_in_place(std::vector<NamedColumn> columns);

  // A new builder with no nodes whose open table, named `new_name`, reads
  // the current outputs; everything else is dropped.
  TableBuilder detach(NodeName new_name) &&;

  // ---- TableOps
  // Appends WithColumns [(name, expression)] and hands the builder on.
  TableBuilder with_column(std::string name, Expression expression) &&;
  TableBuilder into_table_builder() && { return std::move(*this); }

  // ---- operations that close the open table
  // Joins `right` (consumed) to this builder; suffix absent means "_right".
  TableBuilder& join_in_place(TableBuilder right, JoinMode join_mode, std::vector<JoinKey> join_on,
                              std::optional<std::string> suffix);
  // Joins `other` (consumed) and adds the given columns, whose expressions
  // may name "__LEFT__" / "__RIGHT__"; keeps this table's columns and the
  // new ones.
  TableBuilder& with_columns_from_in_place(TableBuilder other, std::vector<NamedColumn> columns,
                                           JoinMode join_mode, std::vector<JoinKey> join_on);
  // Stacks the builders (consumed) under a union node; one builder comes
  // back unchanged.
  static TableBuilder union_of(std::vector<TableBuilder> builders);
  // Groups the open table; every reference of `group_by` is re-pointed to it.
  TableBuilder& group_by_in_place(GroupBy group_by);
};

// Moves the builder out of `slot`, leaving the empty builder there.
TableBuilder take_table_builder(TableBuilder& slot);

// Steps of `build` after the open table is appended: first node of each name
// kept, source-column nodes of the same column and data view merged into the
// first, references to the merged ones re-pointed.
std::vector<Node> deduplicate_source_nodes(std::vector<Node> nodes);

// The list `build` makes of `nodes` followed by `open` (the open table made a
// node), as pointers to them, when no source nodes merge and so nothing is
// re-pointed; nullopt when some would. Writing a builder's node list needs
// no copy of it then. Nothing is changed (the references are mutable only
// because the source-column view is).
std::optional<std::vector<const Node*>> nodes_as_built(std::vector<Node>& nodes, Node& open);

}  // namespace vorla_client::dsl
