// Walks over the column references a node holds: what `build` re-points and
// what graph checks read. Names that are not references (a join's inputs, a
// union's inputs, a derived node's dependencies) are not visited.
#pragma once

#include <functional>
#include <variant>

#include "vorla_client/graph/node_spec.hpp"
#include "vorla_client/model/condition.hpp"
#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client::dsl {

using RefVisitor = std::function<void(ValueNodeRef&)>;
using ConstRefVisitor = std::function<void(const ValueNodeRef&)>;

// Every reference in the tree, in walk order; the visitor may change them.
void for_each_ref_mut(Expression& expression, const RefVisitor& visit);
void for_each_ref_mut(Condition& condition, const RefVisitor& visit);
// Attributes, each aggregation's value (and weight), then the filter.
void for_each_ref_mut(GroupBy& group_by, const RefVisitor& visit);
// The references an aggregation reads: its value, then its weight if it has
// one. `Agg` is `Aggregation` or `const Aggregation`.
template <class Agg, class F>
void for_each_aggregation_ref(Agg& aggregation, F&& fn) {
  std::visit(
      [&](auto& a) {
        fn(a.value);
        if constexpr (requires { a.weight; }) fn(a.weight);
      },
      aggregation.v);
}
// The column an aggregation yields: its value reference (not the weight).
const ValueNodeRef& aggregated_value(const Aggregation& aggregation);
// Every reference of the spec, in the kind's walk order.
void for_each_ref_mut(NodeSpec& spec, const RefVisitor& visit);
void for_each_ref(const NodeSpec& spec, const ConstRefVisitor& visit);

}  // namespace vorla_client::dsl
