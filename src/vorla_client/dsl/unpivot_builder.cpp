/*
 * Closes a builder's open table, puts an unpivot node on it and opens a new table on that node's
 * outputs. The references in the retained columns and mappings are first pointed at the input
 * table; then the new columns are listed, and only after that are the parts moved into the node.
 */
#include "vorla_client/dsl/unpivot_builder.hpp"

#include <set>
#include <variant>

#include "vorla_base/random_names.hpp"
#include "vorla_client/dsl/make_node.hpp"

namespace vorla_client::dsl {

TableBuilder UnPivotBuilder::into_table() && {
  Table input = std::exchange(builder.table, Table{});
  NodeName input_name = builder.name;
  NodeName unpivot_name(vorla_base::gen_rand_id("unpivot_"));

  for (ValueNodeRef& ref : retained_columns) ref.node = input_name;
  // Mappings that share a target give one output column: targets v, u, v yield u, v, whatever the
  // mapping order.
  std::set<ColumnName> targets;  // byte order, a prefix first
  for (ColumnMapping& mapping : column_mappings) {
    targets.insert(mapping.target_column);
    if (auto* by_name = std::get_if<ValueNodeRef>(&mapping.source)) {
      by_name->node = input_name;
    } else {
      for (ValueNodeRef& ref : std::get<ByDataType>(mapping.source).potential_sources)
        ref.node = input_name;
    }
  }

  Table unpivoted;
  for (const ValueNodeRef& ref : retained_columns)
    unpivoted.value_nodes.emplace_back(unpivot_name, ref.column);
  for (const ColumnName& target : targets) unpivoted.value_nodes.emplace_back(unpivot_name, target);
  // Optional columns come last, in this fixed order, and unset ones add nothing.
  for (const auto* set : {&write_unpivoted_column_name, &write_unpivoted_column_type,
                          &attribute_index_name, &index_name})
    if (*set) unpivoted.value_nodes.emplace_back(unpivot_name, **set);

  builder.nodes.push_back(make_node(
      std::move(unpivot_name),
      Unpivot{std::move(retained_columns), std::move(column_mappings),
              std::move(write_unpivoted_column_name), std::move(write_unpivoted_column_type),
              std::move(attribute_index_name), std::move(index_name)}));
  builder.nodes.push_back(make_node(std::move(input_name), std::move(input)));
  builder.table = std::move(unpivoted);
  builder.name = NodeName(vorla_base::gen_rand_id("table_"));
  return std::move(builder);
}

}  // namespace vorla_client::dsl
