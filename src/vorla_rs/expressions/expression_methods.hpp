// The methods and operator slots of the Python class `Expression`, split by
// area over several files; the class table in expressions.cpp lists them.
#pragma once

#include "vorla_rs/expressions/expressions.hpp"

namespace vorla_rs {

using bind::Args;
using bind::Ref;
using ExprSelf = bind::Self<PyExpression>;

// A new Expression whose node applies `f(Kids) -> Expression` to the
// receiver followed by `more`.
template <class F>
Ref derive(ExprSelf self, F f, std::vector<ExprRef> more = {}) {
  KidList kids;
  kids.push_back(self->inner);
  for (ExprRef& m : more) kids.push_back(std::move(m));
  return wrap_expression(op(std::move(kids), std::move(f)));
}
// The same with one more operand (a binary operation).
template <class F>
Ref derive(ExprSelf self, F f, ExprRef other) {
  return wrap_expression(op({self->inner, std::move(other)}, std::move(f)));
}

// Value methods (expression_values.cpp).
Ref abs(ExprSelf self, Args& a);
Ref agg_min(ExprSelf self, Args& a);
Ref agg_max(ExprSelf self, Args& a);
Ref sum(ExprSelf self, Args& a);
Ref mean(ExprSelf self, Args& a);
Ref median(ExprSelf self, Args& a);
Ref first(ExprSelf self, Args& a);
Ref last(ExprSelf self, Args& a);
Ref count(ExprSelf self, Args& a);
Ref std_dev(ExprSelf self, Args& a);
Ref var(ExprSelf self, Args& a);
Ref product(ExprSelf self, Args& a);
Ref n_unique(ExprSelf self, Args& a);
Ref null(ExprSelf self, Args& a);
Ref round(ExprSelf self, Args& a);
Ref coalesce(ExprSelf self, Args& a);
Ref sort(ExprSelf self, Args& a);
Ref rank(ExprSelf self, Args& a);
Ref over(ExprSelf self, Args& a);

// String and condition methods (expression_strings.cpp).
Ref zfill(ExprSelf self, Args& a);
Ref uppercase(ExprSelf self, Args& a);
Ref lowercase(ExprSelf self, Args& a);
Ref replace(ExprSelf self, Args& a);
Ref replace_all(ExprSelf self, Args& a);
Ref replace_n(ExprSelf self, Args& a);
Ref strip_chars(ExprSelf self, Args& a);
Ref strip_chars_start(ExprSelf self, Args& a);
Ref strip_chars_end(ExprSelf self, Args& a);
Ref strip_prefix(ExprSelf self, Args& a);
Ref strip_suffix(ExprSelf self, Args& a);
Ref contains(ExprSelf self, Args& a);
Ref starts_with(ExprSelf self, Args& a);
Ref ends_with(ExprSelf self, Args& a);
Ref is_null(ExprSelf self, Args& a);
Ref eq_condition(ExprSelf self, Args& a);
Ref lt_condition(ExprSelf self, Args& a);
Ref le_condition(ExprSelf self, Args& a);
Ref gt_condition(ExprSelf self, Args& a);
Ref ge_condition(ExprSelf self, Args& a);
Ref is_null_condition(ExprSelf self, Args& a);

// Operator slots (expression_operators.cpp).
Ref op_add(PyObject* a, PyObject* b);
Ref op_subtract(PyObject* a, PyObject* b);
Ref op_multiply(PyObject* a, PyObject* b);
Ref op_divide(PyObject* a, PyObject* b);
Ref op_and(PyObject* a, PyObject* b);
Ref op_or(PyObject* a, PyObject* b);
Ref op_invert(ExprSelf self);
Ref op_compare(ExprSelf self, PyObject* other, int op);

}  // namespace vorla_rs
