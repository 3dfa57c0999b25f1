/*
 * Hands a visitor the column references held by a node spec, or by a single expression, condition
 * or group-by. The free functions build a SpecWalk, which std::visit uses as an overload set: the
 * call operator for the spec's kind picks the lists and trees to go through. Lists call the
 * visitor directly, trees get it through an adapter. The mutable and the const walk share this
 * code, so both reach the same references in the same order.
 */
#include "vorla_client/dsl/node_refs.hpp"

#include <type_traits>
#include <variant>

#include "vorla_client/model/visitors.hpp"

namespace vorla_client::dsl {
namespace {

using MutAdapter = FnVisitor<const RefVisitor&>;

class ConstAdapter final : public ValueNodeRefVisitorImmutable {
 public:
  explicit ConstAdapter(const ConstRefVisitor& fn) : fn_(fn) {}
  void visit_value_node_refs(const ValueNodeRef& ref) override { fn_(ref); }

 private:
  // Held by reference: the callback must outlive the adapter, which holds here because a walk
  // lives only inside one call.
  const ConstRefVisitor& fn_;
};

// One routine serves both walks: `Q` gives the walked values the matching
// constness.
template <bool kMut>
struct SpecWalk {
  template <class T>
  using Q = std::conditional_t<kMut, T, const T>;
  using Fn = std::conditional_t<kMut, RefVisitor, ConstRefVisitor>;
  using Adapter = std::conditional_t<kMut, MutAdapter, ConstAdapter>;

  const Fn& fn;
  Adapter adapter;

  explicit SpecWalk(const Fn& f) : fn(f), adapter(f) {}

  template <class Tree>
  void tree(Tree& t) {
    if constexpr (kMut)
      t.visit_value_node_refs_mut(adapter);
    else
      t.visit_value_node_refs(adapter);
  }
  void refs(Q<std::vector<ValueNodeRef>>& list) {
    for (auto& ref : list) fn(ref);
  }
  void group_by(Q<GroupBy>& g) {
    refs(g.attributes);
    for (auto& aggregation : g.value_nodes) for_each_aggregation_ref(aggregation, fn);
    tree(g.filter);
  }

  // std::visit needs an overload for each alternative, so kinds with nothing to visit get an empty
  // one.
  void operator()(Q<SqlValueNode>&) {}
  void operator()(Q<GraphQlArrayParam>&) {}
  void operator()(Q<HttpValueNode>&) {}
  // depend_on and column_name are names, not references.
  void operator()(Q<DerivedNode>& d) {
    for (auto& rule : d.rule_set.rules) {
      tree(rule.condition);
      tree(rule.on_match);
    }
    tree(d.rule_set.default_value);
  }
  void operator()(Q<Join>& j) {
    // Binds to the stored pairs, so a mutable visitor changes the join keys themselves.
    for (auto& [left, right] : j.join_on) {
      tree(left);
      tree(right);
    }
  }
  void operator()(Q<Fork>& f) { refs(f.value_nodes); }
  void operator()(Q<GroupBy>& g) { group_by(g); }
  void operator()(Q<Union>&) {}
  void operator()(Q<Table>& t) {
    refs(t.value_nodes);
    for (auto& op : t.table_operations) {
      // An operation type not named below is passed over without a compile error; a new one that
      // holds expressions needs its own branch.
      std::visit(
          [&](auto& o) {
            using Op = std::remove_cvref_t<decltype(o)>;
            if constexpr (std::is_same_v<Op, TableOperation::Sort>) {
              for (auto& key : o.keys) tree(key.by);
            } else if constexpr (std::is_same_v<Op, TableOperation::Filter>) {
              tree(o.condition);
            } else if constexpr (std::is_same_v<Op, TableOperation::Select> ||
                                 std::is_same_v<Op, TableOperation::WithColumns>) {
              // Only the expression is walked; the first member is the output name.
              for (auto& named : o.columns) tree(named.second);
            }
          },
          op.op);
    }
  }
  void operator()(Q<Unpivot>& u) {
    refs(u.retained_columns);
    for (auto& mapping : u.column_mappings) {
      std::visit(
          [&](auto& source) {
            // A source is either one reference or a list of candidates, and each candidate is
            // visited.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(source)>, ValueNodeRef>)
              fn(source);
            else
              refs(source.potential_sources);
          },
          mapping.source);
    }
  }
  void operator()(Q<GenericSpec>& g) { tree(g.get()); }
};

}  // namespace

void for_each_ref_mut(Expression& expression, const RefVisitor& visit) {
  SpecWalk<true>(visit).tree(expression);
}

void for_each_ref_mut(Condition& condition, const RefVisitor& visit) {
  SpecWalk<true>(visit).tree(condition);
}

void for_each_ref_mut(GroupBy& group_by, const RefVisitor& visit) {
  SpecWalk<true>(visit).group_by(group_by);
}

const ValueNodeRef& aggregated_value(const Aggregation& aggregation) {
  // The explicit return type keeps this a reference into `aggregation`; a deduced one would return
  // a copy and leave the caller with a dangling reference.
  return std::visit([](const auto& agg) -> const ValueNodeRef& { return agg.value; },
                    aggregation.v);
}

void for_each_ref_mut(NodeSpec& spec, const RefVisitor& visit) {
  SpecWalk<true> walk(visit);
  std::visit(walk, spec);
}

void for_each_ref(const NodeSpec& spec, const ConstRefVisitor& visit) {
  SpecWalk<false> walk(visit);
  std::visit(walk, spec);
}

}  // namespace vorla_client::dsl
