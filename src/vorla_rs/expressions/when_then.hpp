// The when/then rule builders: when_condition(a).then(x).when(b).then(y)
// .otherwise(z) gives an Expression holding the rule set [(a, x), (b, y)]
// with default z. Every step returns a new object; the receiver stays as it
// was, so a partial chain can be continued several ways.
#pragma once

#include <utility>
#include <vector>

#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expression_tree.hpp"

namespace vorla_rs {

// A rule: the node of its condition (any Expression node, read through the
// condition view) and the node of its value.
using RuleNodes = std::pair<ExprRef, ExprRef>;

struct PyWhenBuilder {
  ExprRef condition;
  static bind::ClassDef<PyWhenBuilder> describe();
};

struct PyThenBuilder {
  std::vector<RuleNodes> rules;  // never empty
  static bind::ClassDef<PyThenBuilder> describe();
};

struct PyChainedWhenBuilder {
  std::vector<RuleNodes> rules;  // never empty
  ExprRef condition;
  static bind::ClassDef<PyChainedWhenBuilder> describe();
};

extern const bind::FunctionDef kWhenCondition;

}  // namespace vorla_rs
