// The when/then rule builders: when_condition(a).then(x).when(b).then(y)
// .otherwise(z) gives an Expression holding the rule set [(a, x), (b, y)]
// with default z. Every step returns a new object; the receiver stays as it
// was, so a partial chain can be continued several ways.
#pragma once

#include <cstddef>
#include <memory>

#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expression_tree.hpp"

namespace vorla_rs {

// The last rule of a chain and, through `before`, the rules ahead of it: the
// node of its condition (any Expression node, read through the condition
// view) and the node of its value. Links never change once made and are
// shared, so each then() adds one link in front of its receiver's chain: a
// step costs O(1) time and one link of memory however long the chain, and
// otherwise() walks the chain once. Counted like nodes (counted_ref.hpp) and
// released iteratively: a chain of 10^5 rules must not recurse.
struct RuleLink final : Counted, PooledBlocks {
  RuleLink(ExprRef condition, ExprRef value, CountedRef<const RuleLink> before);
  // Frees `link` and, in a loop, the links before it that only it held.
  static void release_last(std::unique_ptr<RuleLink> link) noexcept;

  ExprRef condition, value;
  CountedRef<const RuleLink> before;  // null for the first rule
  std::size_t count;                  // rules up to and including this one
};
using RuleChain = CountedRef<const RuleLink>;

struct PyWhenBuilder {
  ExprRef condition;
  static bind::ClassDef<PyWhenBuilder> describe();
};

struct PyThenBuilder {
  RuleChain rules;  // never null
  static bind::ClassDef<PyThenBuilder> describe();
};

struct PyChainedWhenBuilder {
  RuleChain rules;  // never null
  ExprRef condition;
  static bind::ClassDef<PyChainedWhenBuilder> describe();
};

extern const bind::FunctionDef kWhenCondition;

}  // namespace vorla_rs
