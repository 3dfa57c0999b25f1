// The operations that close the open table: join, columns from another
// table, union and group-by.
#include <string>
#include <unordered_set>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/make_node.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/dsl/table_builder.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::dsl {
namespace {

// Also passed explicitly by `with_columns_from_in_place`, which relies on it to find renamed right
// columns.
constexpr std::string_view kDefaultJoinSuffix = "_right";

std::string concat(std::string_view a, std::string_view b, std::string_view c = {},
                   std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

}  // namespace

// Finishes both sides into node lists, adds the join node and opens a new table that reads from
// it. Example: left outputs id, x and right outputs id, y with the default suffix give id, x,
// id_right, y; a Semi or Anti join gives just id, x.
TableBuilder& TableBuilder::join_in_place(TableBuilder right, JoinMode join_mode,
                                          std::vector<JoinKey> join_on,
                                          std::optional<std::string> suffix) {
  // This object is moved-from until the assignment at the end, so the steps between work on
  // `left`.
  TableBuilder left = std::move(*this);
  std::string used_suffix = suffix ? std::move(*suffix) : std::string(kDefaultJoinSuffix);
  NodeName join_name(vorla_base::gen_rand_id(concat("join_", left.name.text(), "_", right.name.text())));

  // Both output lists must be read before `build` consumes the builders.
  const std::vector<ValueNodeRef> left_out = left.current_outputs();
  const std::vector<ValueNodeRef> right_out = right.current_outputs();
  // Views into `left_out`, which lives to the end of the function.
  std::unordered_set<std::string_view> left_names;
  for (const ValueNodeRef& ref : left_out) left_names.insert(ref.column.text());

  Table joined;
  for (const ValueNodeRef& ref : left_out) joined.value_nodes.emplace_back(join_name, ref.column);
  if (join_mode != JoinMode::Semi && join_mode != JoinMode::Anti) {
    // Only one suffix is added; the suffixed name is not compared again.
    for (const ValueNodeRef& ref : right_out) {
      ColumnName column = left_names.contains(ref.column.text())
                              ? ColumnName(concat(ref.column.text(), used_suffix))
                              : ref.column;
      joined.value_nodes.emplace_back(join_name, std::move(column));
    }
  }

  // The two names are copied, since `build` below moves them into the table nodes; the suffix can
  // be moved because the renaming loop is done with it.
  Join join{left.name,    right.name,  join_mode, std::move(join_on), std::move(used_suffix),
            std::nullopt, std::nullopt};
  // Each side is deduplicated by itself; a source node found in both stays twice until the joined
  // builder is built.
  std::vector<Node> nodes_ = std::move(left).build();
  append_nodes(nodes_, std::move(right).build());
  nodes_.push_back(make_node(join_name, std::move(join)));

  NodeName table_name(vorla_base::gen_rand_id(concat(join_name.text(), "_table")));
  *this = TableBuilder(std::move(nodes_), std::move(joined), std::move(table_name));
  return *this;
}

// Joins, appends a WithColumns for the new columns, then a Select that hides the other right
// columns. Example: with left outputs a, b and right outputs b, c, a new column d made from
// __RIGHT__ b reads b_right of the joined table, and the outputs are a, b, d.
TableBuilder& TableBuilder::with_columns_from_in_place(TableBuilder other,
                                                       std::vector<NamedColumn> columns,
                                                       JoinMode join_mode,
                                                       std::vector<JoinKey> join_on) {
  std::vector<ColumnName> left_columns;
  std::unordered_set<ColumnName> left_set;
  // Has to run before the join, after which the outputs include the right side's columns too.
  for (const ValueNodeRef& ref : current_outputs()) {
    left_columns.push_back(ref.column);
    left_set.insert(ref.column);
  }

  join_in_place(std::move(other), join_mode, std::move(join_on), std::string(kDefaultJoinSuffix));
  // The join has just given this builder a new name; both placeholders resolve to that new open
  // table.
  const NodeName& joined = name;

  // References to any other node name are left as they are.
  const RefVisitor resolve_placeholders = [&](ValueNodeRef& ref) {
    if (ref.node.text() == kRightTablePlaceholder) {
      // A right column clashing with a left one carries the join's suffix.
      if (left_set.contains(ref.column))
        ref.column = ColumnName(concat(ref.column.text(), kDefaultJoinSuffix));
      ref.node = joined;
    } else if (ref.node.text() == kLeftTablePlaceholder) {
      ref.node = joined;
    }
  };
  TableOperation::WithColumns with;
  std::unordered_set<ColumnName> new_names;
  std::vector<ColumnName> new_order;
  for (auto& [column, expression] : columns) {
    for_each_ref_mut(expression, resolve_placeholders);
    ColumnName new_name(column);
    new_names.insert(new_name);
    new_order.push_back(new_name);
    with.columns.emplace_back(std::move(new_name), std::move(expression));
  }
  table.table_operations.push_back(TableOperation{std::move(with)});

  TableOperation::Select select;
  // A new column named like a left one replaces it and takes its place among the new columns: left
  // a, b with a new a gives b, a.
  for (const ColumnName& c : left_columns)
    if (!new_names.contains(c)) select.columns.emplace_back(c, col(c.text()));
  for (const ColumnName& c : new_order) select.columns.emplace_back(c, col(c.text()));
  table.table_operations.push_back(TableOperation{std::move(select)});
  return *this;
}

TableBuilder TableBuilder::union_of(std::vector<TableBuilder> builders) {
  // A single builder needs no union node.
  if (builders.size() == 1) return std::move(builders.front());

  Union union_spec;
  std::vector<Node> nodes_;
  std::vector<ValueNodeRef> columns;
  std::unordered_set<ValueNodeRef> seen;
  for (TableBuilder& builder : builders) {
    // Copies the name; it and the outputs must be read before the builder's parts are moved out
    // below.
    union_spec.inputs.push_back(builder.name);
    // Whole references are compared, before they are re-homed to the union.
    for (ValueNodeRef& ref : builder.current_outputs())
      if (seen.insert(ref).second) columns.push_back(std::move(ref));
    // Appended without deduplication, which is left to the `build` of the resulting builder.
    append_nodes(nodes_, std::move(builder.nodes));
    nodes_.push_back(make_node(std::move(builder.name), std::move(builder.table)));
  }
  NodeName union_name(vorla_base::gen_rand_id("union_"));
  nodes_.push_back(make_node(union_name, std::move(union_spec)));

  Table unioned;
  unioned.value_nodes.reserve(columns.size());
  for (const ValueNodeRef& ref : columns) unioned.value_nodes.emplace_back(union_name, ref.column);
  return TableBuilder(std::move(nodes_), std::move(unioned), NodeName(vorla_base::gen_rand_id("table_")));
}

TableBuilder& TableBuilder::group_by_in_place(GroupBy group_by) {
  // Whatever node the caller's references named is overwritten with the open table, so only their
  // column names count. This must come before `name` is moved away.
  for_each_ref_mut(group_by, [this](ValueNodeRef& ref) { ref.node = name; });
  NodeName group_name(vorla_base::gen_rand_id("group_by"));

  Table grouped;
  for (const ValueNodeRef& attribute : group_by.attributes)
    grouped.value_nodes.emplace_back(group_name, attribute.column);
  // An aggregation's output keeps the name of the column it reads: grouping by k and aggregating v
  // gives k, v.
  for (const Aggregation& aggregation : group_by.value_nodes)
    grouped.value_nodes.emplace_back(group_name, aggregated_value(aggregation).column);

  // The group-by node comes before the table it reads.
  nodes.push_back(make_node(std::move(group_name), std::move(group_by)));
  nodes.push_back(make_node(std::move(name), std::move(table)));
  table = std::move(grouped);
  // The old name went into the table node above, so the new open table needs one of its own.
  name = NodeName(vorla_base::gen_rand_id("table_"));
  return *this;
}

}  // namespace vorla_client::dsl
