#include "vorla_client/model/visitors.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorla_client/model/tree_walk.hpp"

namespace vorla_client {
namespace {

// Depth first with an explicit stack, so deep trees cannot exhaust the call
// stack. Only `Value` nodes hold references, and they have no children, so
// visiting a node's reference on pop keeps the order of the text.
template <bool Const, class Root, class Visit>
void walk_refs(Root& root, Visit&& visit) {
  using E = std::conditional_t<Const, const Expression, Expression>;
  using C = std::conditional_t<Const, const Condition, Condition>;
  using Ptr = std::variant<E*, C*>;
  std::vector<Ptr> stack{Ptr(&root)};
  std::vector<Ptr> children;
  auto add = [&](auto& child) { children.emplace_back(&child); };
  while (!stack.empty()) {
    const Ptr top = stack.back();
    stack.pop_back();
    if (auto* const* e = std::get_if<E*>(&top)) {
      if (auto* value = std::get_if<PredicateValue>(&(*e)->v)) {
        if (auto* ref = value->node_ref()) visit(*ref);
        continue;
      }
    }
    children.clear();
    std::visit([&](auto* node) { tree::for_each_child(*node, add); }, top);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace

void Expression::visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) {
  walk_refs<false>(*this, [&](ValueNodeRef& r) { visitor.visit_value_node_refs_mut(r); });
}

void Expression::visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const {
  walk_refs<true>(*this, [&](const ValueNodeRef& r) { visitor.visit_value_node_refs(r); });
}

void Condition::visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) {
  walk_refs<false>(*this, [&](ValueNodeRef& r) { visitor.visit_value_node_refs_mut(r); });
}

void Condition::visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const {
  walk_refs<true>(*this, [&](const ValueNodeRef& r) { visitor.visit_value_node_refs(r); });
}

}  // namespace vorla_client
