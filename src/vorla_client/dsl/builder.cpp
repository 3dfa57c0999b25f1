/*
 * Gathers source columns and turns them into the first table of a pipeline, whose single Select
 * reads the mapped columns. Both steps consume the builder, so they are called on a temporary or a
 * moved object.
 */
#include "vorla_client/dsl/builder.hpp"

#include <string>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/make_node.hpp"
#include "vorla_client/model/builders.hpp"

namespace vorla_client::dsl {

Builder Builder::with_source_columns(std::vector<ValueNodeRef> refs) && {
  for (ValueNodeRef& ref : refs) {
    // The column name is copied before the next statement moves the reference away.
    col_mappings.push_back(ColMapping{ref.column, ref.column});
    source_columns.push_back(std::move(ref));
  }
  return std::move(*this);
}

TableBuilder Builder::to_table() && {
  Table table;
  std::vector<Node> nodes;
  table.value_nodes = std::move(source_columns);
  for (auto& [ref, node] : source_nodes) {
    table.value_nodes.push_back(std::move(ref));
    nodes.push_back(std::move(node));
  }
  for (auto& [column, derived] : derived_columns) {
    std::string prefix(column.text());
    prefix += '_';
    NodeName node_name(vorla_base::gen_rand_id(prefix));
    // The name is copied here before make_node takes it, so the table reads from exactly the node
    // being created. The column is selected only if a mapping names it.
    table.value_nodes.emplace_back(node_name, column);
    nodes.push_back(make_node(std::move(node_name), std::move(derived)));
  }
  // Present even when empty: the first table always selects its mappings.
  TableOperation::Select select;
  for (const ColMapping& mapping : col_mappings)
    select.columns.emplace_back(mapping.name, col(mapping.source.text()));
  table.table_operations.push_back(TableOperation{std::move(select)});
  return TableBuilder(std::move(nodes), std::move(table),
                      NodeName(vorla_base::gen_rand_id("tbl_from_source_nodes_")));
}

}  // namespace vorla_client::dsl
