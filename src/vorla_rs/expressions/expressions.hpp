// Python classes `Expression` and `Condition`, and the readers other
// bindings use for their Expression and Condition parameters.
//
//   Ref out = wrap_expression(vorla_client::col("a"));       // a new Expression object
//   Expression e = args.get<Expression>(0);                   // "argument 'by': ..." on a
//   non-Expression auto keys = args.get<std::optional<std::vector<Expression>>>(1);
//
// Both classes are immutable; each object holds a shared tree node (see
// expression_tree.hpp) and a reader gets a fresh deep copy of its value.
#pragma once

#include <vector>

#include "vorla_client/model/condition.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expression_tree.hpp"

namespace vorla_rs {

using vorla_client::Condition;

struct PyExpression {
  ExprRef inner;
  static bind::ClassDef<PyExpression> describe();
};

// `inner` always builds the `Condition` variant of Expression; its condition
// is the object's value.
struct PyCondition {
  ExprRef inner;
  static bind::ClassDef<PyCondition> describe();
};

// New Python objects.
bind::Ref wrap_expression(ExprRef node);
bind::Ref wrap_expression(Expression value);
bind::Ref wrap_condition(ExprRef node);

// The node of an Expression object (a subclass counts), taken under a shared
// borrow; TypeError "'{}' object cannot be converted to 'Expression'".
ExprRef expression_node(PyObject* o);
// The same, or null when `o` is not an Expression.
ExprRef expression_node_or_null(PyObject* o) noexcept;
// The node of a Condition object, likewise with 'Condition'.
ExprRef condition_node(PyObject* o);

// A node whose value is `Condition(c)`, from an expression node: the
// condition view of the expression (a wrapped condition as it is, any other
// value compared with true).
ExprRef as_condition_node(ExprRef expression);

}  // namespace vorla_rs

namespace vorla_rs::bind {

// Expression parameters: the node, or the fresh model value.
template <>
struct From<ExprRef> {
  static ExprRef convert(PyObject* o) { return expression_node(o); }
};
template <>
struct From<vorla_client::Expression> {
  static vorla_client::Expression convert(PyObject* o) { return materialize(*expression_node(o)); }
};
// Condition parameters: a Condition object only.
template <>
struct From<vorla_client::Condition> {
  static vorla_client::Condition convert(PyObject* o);
};

}  // namespace vorla_rs::bind
