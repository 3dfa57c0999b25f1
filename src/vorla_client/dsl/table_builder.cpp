/*
 * Implements the column operations on a builder's open table and the step that turns a builder
 * into a node list. Each in-place operation appends one entry to the table's operations; rename
 * and drop first read the current outputs, so their result depends on what was appended before
 * them. `build` puts the open table behind the upstream nodes and passes the list on for merging,
 * while `nodes_as_built` works out the same list without moving or changing a node.
 */
#include "vorla_client/dsl/table_builder.hpp"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/make_node.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::dsl {
namespace {

// A Select that keeps `columns` under their own names.
TableOperation select_of(const std::vector<ColumnName>& columns) {
  TableOperation::Select select;
  select.columns.reserve(columns.size());
  for (const ColumnName& c : columns) select.columns.emplace_back(c, col(c.text()));
  return TableOperation{std::move(select)};
}

// What makes source-column nodes one column.
struct SourceKey {
  ColumnName column;
  DataViewName data_view;
  bool operator==(const SourceKey&) const = default;
};
struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept {
    const std::size_t h = std::hash<ColumnName>{}(k.column);
    // Mixes the column's hash into the data view's before the xor; a plain xor of two equal hashes
    // would cancel to zero.
    return h ^ (std::hash<DataViewName>{}(k.data_view) + 0x9e3779b97f4a7c15ULL + (h << 6));
  }
};

}  // namespace

TableBuilder::TableBuilder() : name(vorla_base::gen_rand_id("default_uninit_table")) {}

TableBuilder::TableBuilder(std::vector<Node> nodes_, Table table_, NodeName name_)
    : nodes(std::move(nodes_)), table(std::move(table_)), name(std::move(name_)) {}

TableBuilder take_table_builder(TableBuilder& slot) {
  return std::exchange(slot, TableBuilder());
}

std::vector<ValueNodeRef> TableBuilder::current_outputs() const {
  return outputs(table, name);
}

std::vector<Node> TableBuilder::build() && {
  // Moves out the name and the table, so the builder is spent after this call.
  nodes.push_back(make_node(std::move(name), std::move(table)));
  return deduplicate_source_nodes(std::move(nodes));
}

// Works in three passes: drop repeated names, find equal source columns, then re-point and drop.
// Example: s1 and s2 both yield column a of view v, and table t reads s2.a. The replacement map
// becomes s2 to s1, s2 is left out, and t reads s1.a.
std::vector<Node> deduplicate_source_nodes(std::vector<Node> nodes) {
  // First node of each name wins; the open table comes last, so it is the
  // one dropped when an upstream node already has its name.
  std::vector<Node> kept;
  kept.reserve(nodes.size());
  {
    std::unordered_set<NodeName> seen;
    for (Node& node : nodes) {
      if (seen.insert(node.name).second) kept.push_back(std::move(node));
    }
  }

  // Source-column nodes yielding the same column of the same data view are
  // one column: every later one maps to the first.
  std::unordered_map<SourceKey, NodeName, SourceKeyHash> first_of_key;
  // The values are names of first nodes, which are never keys themselves, so one lookup gives the
  // final name and there are no chains to follow.
  std::map<NodeName, NodeName> replacement;
  for (Node& node : kept) {
    const std::optional<SourceColumnNodeSpec> source = as_source_column(node.spec);
    if (!source) continue;
    SourceKey key{source->column_name(node.name), source->data_view_name()};
    auto [it, inserted] = first_of_key.try_emplace(std::move(key), node.name);
    if (!inserted) replacement.emplace(node.name, it->second);
  }

  std::vector<Node> result;
  result.reserve(kept.size());
  const RefVisitor repoint = [&replacement](ValueNodeRef& ref) {
    // Only the node name changes; merged nodes have the same column name, as it is part of the
    // key.
    if (auto it = replacement.find(ref.node); it != replacement.end()) ref.node = it->second;
  };
  // Needs its own pass, because a node may stand before the one it reads, as a group-by does
  // before its table; the replacements must be complete by now.
  for (Node& node : kept) {
    if (replacement.contains(node.name)) continue;
    if (!replacement.empty()) for_each_ref_mut(node.spec, repoint);
    result.push_back(std::move(node));
  }
  return result;
}

// Follows the same rules as deduplicate_source_nodes, and the two must change together: the first
// node of a name wins, and sources are compared by the same key. The returned pointers go into
// `nodes` and `open`, so they hold only while neither is moved or resized.
std::optional<std::vector<const Node*>> nodes_as_built(std::vector<Node>& nodes, Node& open) {
  std::vector<Node*> kept;
  kept.reserve(nodes.size() + 1);
  std::unordered_set<NodeName> seen;
  const auto keep = [&](Node& node) {
    if (seen.insert(node.name).second) kept.push_back(&node);
  };
  for (Node& node : nodes) keep(node);
  // Comes last, as in `build`, so an upstream node of the same name takes precedence over the open
  // table.
  keep(open);
  std::unordered_set<SourceKey, SourceKeyHash> sources;
  for (Node* node : kept) {
    const std::optional<SourceColumnNodeSpec> source = as_source_column(node->spec);
    if (source &&
        !sources.insert(SourceKey{source->column_name(node->name), source->data_view_name()})
             .second) {
      // A second node for the same source column would be merged by `build`, which means changing
      // references, so no plain list of pointers can stand for the result.
      return std::nullopt;
    }
  }
  return std::vector<const Node*>(kept.begin(), kept.end());
}

TableBuilder& TableBuilder::filter_in_place(Condition condition) {
  table.table_operations.push_back(TableOperation{TableOperation::Filter{std::move(condition)}});
  return *this;
}

TableBuilder& TableBuilder::select_in_place(const std::vector<std::string>& columns) {
  std::vector<ColumnName> names;
  names.reserve(columns.size());
  for (const std::string& c : columns) names.emplace_back(c);
  table.table_operations.push_back(select_of(names));
  return *this;
}

TableBuilder& TableBuilder::select_as_in_place(
    std::vector<std::pair<Expression, std::string>> items) {
  TableOperation::Select select;
  select.columns.reserve(items.size());
  for (auto& [expression, alias] : items)
    select.columns.emplace_back(ColumnName(alias), std::move(expression));
  table.table_operations.push_back(TableOperation{std::move(select)});
  return *this;
}

// Example: outputs a, b, c with the pairs (a, x), (a, y), (z, q) select y from a, then b and c as
// they are. The pair for z matches no output and has no effect. Output order is kept.
TableBuilder& TableBuilder::rename_in_place(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Views into the strings of `pairs`, which outlives the map.
  std::unordered_map<std::string_view, std::string_view> renames;
  for (const auto& [old_name, new_name] : pairs) renames.insert_or_assign(old_name, new_name);
  TableOperation::Select select;
  for (const ValueNodeRef& out : current_outputs()) {
    const auto it = renames.find(out.column.text());
    ColumnName target = it == renames.end() ? out.column : ColumnName(it->second);
    select.columns.emplace_back(std::move(target), col(out.column.text()));
  }
  table.table_operations.push_back(TableOperation{std::move(select)});
  return *this;
}

// Names that match no output are ignored, and dropping every output appends a Select without
// columns.
TableBuilder& TableBuilder::drop_many_in_place(const std::vector<std::string>& columns) {
  const std::unordered_set<std::string_view> dropped(columns.begin(), columns.end());
  std::vector<ColumnName> kept;
  for (const ValueNodeRef& out : current_outputs())
    if (!dropped.contains(out.column.text())) kept.push_back(out.column);
  table.table_operations.push_back(select_of(kept));
  return *this;
}

TableBuilder& TableBuilder::drop_in_place(const ColumnName& column) {
  std::vector<ColumnName> kept;
  for (const ValueNodeRef& out : current_outputs())
    if (out.column != column) kept.push_back(out.column);
  table.table_operations.push_back(select_of(kept));
  return *this;
}

TableBuilder& TableBuilder::with_columns_in_place(std::vector<NamedColumn> columns) {
  TableOperation::WithColumns with;
  with.columns.reserve(columns.size());
  for (auto& [column, expression] : columns)
    with.columns.emplace_back(ColumnName(column), std::move(expression));
  table.table_operations.push_back(TableOperation{std::move(with)});
  return *this;
}

TableBuilder TableBuilder::detach(NodeName new_name) && {
  Table fresh;
  // These references carry this builder's name, but neither its table nor its nodes come along, so
  // they resolve only where that table is supplied separately. This builder is read, not changed.
  fresh.value_nodes = current_outputs();
  return TableBuilder({}, std::move(fresh), std::move(new_name));
}

TableBuilder TableBuilder::with_column(std::string column, Expression expression) && {
  std::vector<NamedColumn> columns;
  columns.emplace_back(std::move(column), std::move(expression));
  with_columns_in_place(std::move(columns));
  return std::move(*this);
}

}  // namespace vorla_client::dsl
