// Expansion of a stored breakdown node into the plain nodes the builders
// make for it.
#include <utility>

#include "vorla_base/random_names.hpp"
#include "vorla_client/breakdown/breakdown_builder.hpp"
#include "vorla_client/breakdown/breakdown_node.hpp"
#include "vorla_client/dsl/builder.hpp"
#include "vorla_client/dsl/node_refs.hpp"
#include "vorla_client/graph/node.hpp"

namespace vorla_client::breakdown {

std::vector<Node> BreakdownNodeSpec::expand_group(const NodeName& group_name) const {
  // Every column the breakdown reads, repeats kept: keys, aggregated values
  // and weights, then the filter's references.
  std::vector<ValueNodeRef> read;
  read.insert(read.end(), breakdown_.attributes.begin(), breakdown_.attributes.end());
  for (const Aggregation& aggregation : breakdown_.value_nodes)
    dsl::for_each_aggregation_ref(aggregation,
                                  [&](const ValueNodeRef& ref) { read.push_back(ref); });
  DependencyCollector filter_refs;
  breakdown_.filter.visit_value_node_refs(filter_refs);
  for (ValueNodeRef& ref : filter_refs.take()) read.push_back(std::move(ref));

  dsl::TableBuilder input = dsl::Builder{}.with_source_columns(std::move(read)).to_table();
  input.name = NodeName(vorla_base::gen_rand_id("brk_input_" + group_name.to_string() + "_"));
  BreakdownBuilder levels = apply_breakdown_to(breakdown_, std::move(input), group_name);
  return std::move(levels).to_table_ops().build();
}

}  // namespace vorla_client::breakdown
