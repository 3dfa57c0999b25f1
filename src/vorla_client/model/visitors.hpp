// Walks that reach every column reference inside an expression or a
// condition, in a fixed order (depth first, members in declaration order,
// which is the order of the JSON text), and the two visitors of the model.
#pragma once

#include <utility>
#include <vector>

#include "vorla_client/model/expression.hpp"
#include "vorla_client/model/identifiers.hpp"

namespace vorla_client {

// Receives each reference with the right to change it.
class ValueNodeRefVisitor {
 public:
  virtual ~ValueNodeRefVisitor() = default;
  virtual void visit_value_node_refs_mut(ValueNodeRef& ref) = 0;
};

// Receives each reference read-only.
class ValueNodeRefVisitorImmutable {
 public:
  virtual ~ValueNodeRefVisitorImmutable() = default;
  virtual void visit_value_node_refs(const ValueNodeRef& ref) = 0;
};

// Something whose references can be walked and changed (node kinds;
// `Expression` and `Condition` offer the same members without the virtual
// base, to keep tree nodes small).
class VisitValueNodeRefs {
 public:
  virtual ~VisitValueNodeRefs() = default;
  virtual void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) = 0;
};

// Something whose references can be walked read-only.
class VisitValueNodeRefsImmutable {
 public:
  virtual ~VisitValueNodeRefsImmutable() = default;
  virtual void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const = 0;
};

// A node that reports its output columns as references to `name`.
class Outputs {
 public:
  virtual ~Outputs() = default;
  virtual std::vector<ValueNodeRef> outputs(const NodeName& name) const = 0;
};

// Adapts a callable taking `ValueNodeRef&` to the changing visitor.
template <class F>
class FnVisitor final : public ValueNodeRefVisitor {
 public:
  explicit FnVisitor(F fn) : fn_(std::move(fn)) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { fn_(ref); }

 private:
  F fn_;
};

// Calls `fn(ValueNodeRef&)` for every reference of `tree` (an `Expression`
// or a `Condition`), in walk order.
template <class Tree, class F>
void visit_refs_with(Tree& tree, F fn) {
  FnVisitor<F> visitor(std::move(fn));
  tree.visit_value_node_refs_mut(visitor);
}

// Points every visited reference at `node`; columns stay.
class NodeRefSwapper final : public ValueNodeRefVisitor {
 public:
  explicit NodeRefSwapper(NodeName node) : node_(std::move(node)) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { ref.node = node_; }
  const NodeName& node() const noexcept { return node_; }

 private:
  NodeName node_;
};

// Collects a copy of every visited reference, in visiting order and with
// repeats, across any number of walks.
class DependencyCollector final : public ValueNodeRefVisitorImmutable {
 public:
  void visit_value_node_refs(const ValueNodeRef& ref) override { refs_.push_back(ref); }
  const std::vector<ValueNodeRef>& refs() const noexcept { return refs_; }
  std::vector<ValueNodeRef> take() { return std::exchange(refs_, {}); }

 private:
  std::vector<ValueNodeRef> refs_;
};

}  // namespace vorla_client
