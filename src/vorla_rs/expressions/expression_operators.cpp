// Operators and rich comparisons of Expression. A non-Expression operand on
// either side gives NotImplemented: Python then raises its own TypeError (or
// falls back to identity for == and !=); nothing is ever read as a literal.
#include "vorla_rs/expressions/expression_methods.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {
namespace {

Ref not_implemented() {
  return Ref::borrow(Py_NotImplemented);
}

// Both operands' nodes, or false when either is not an Expression. Taking
// the node is the whole of reading an operand: objects never change, so the
// shared borrow the reading takes would end at once.
bool operands(PyObject* a, PyObject* b, ExprRef& left, ExprRef& right) noexcept {
  left = expression_node_or_null(a);
  if (!left) return false;
  right = expression_node_or_null(b);
  return right != nullptr;
}

template <vorla_client::BinaryOperator Kind>
Ref arith(PyObject* a, PyObject* b) {
  ExprRef left, right;
  if (!operands(a, b, left, right)) return not_implemented();
  return wrap_expression(op({std::move(left), std::move(right)},
                            [](Kids k) { return mk::binary(Kind, k.take(0), k.take(1)); }));
}

template <bool All>
Ref logic(PyObject* a, PyObject* b) {
  ExprRef left, right;
  if (!operands(a, b, left, right)) return not_implemented();
  return wrap_expression(op({std::move(left), std::move(right)}, [](Kids k) {
    mk::Condition l = mk::condition_of(k.take(0));
    mk::Condition r = mk::condition_of(k.take(1));
    return mk::wrap(All ? mk::all_of(std::move(l), std::move(r))
                        : mk::any_of(std::move(l), std::move(r)));
  }));
}

}  // namespace

Ref op_add(PyObject* a, PyObject* b) {
  return arith<vorla_client::BinaryOperator::Add>(a, b);
}
Ref op_subtract(PyObject* a, PyObject* b) {
  return arith<vorla_client::BinaryOperator::Subtract>(a, b);
}
Ref op_multiply(PyObject* a, PyObject* b) {
  return arith<vorla_client::BinaryOperator::Multiply>(a, b);
}
Ref op_divide(PyObject* a, PyObject* b) {
  return arith<vorla_client::BinaryOperator::Divide>(a, b);
}
Ref op_and(PyObject* a, PyObject* b) {
  return logic<true>(a, b);
}
Ref op_or(PyObject* a, PyObject* b) {
  return logic<false>(a, b);
}

Ref op_invert(ExprSelf self) {
  return derive(self, [](Kids k) { return mk::wrap(mk::negate(mk::condition_of(k.take(0)))); });
}

Ref op_compare(ExprSelf self, PyObject* other, int op_code) {
  ExprRef right = expression_node_or_null(other);
  if (!right || op_code < Py_LT || op_code > Py_GE) return not_implemented();
  auto kind = static_cast<mk::Compare>(op_code);  // the same order as Py_LT .. Py_GE
  return derive(
      self, [kind](Kids k) { return mk::wrap(mk::compare(kind, k.take(0), k.take(1))); },
      std::move(right));
}

}  // namespace vorla_rs
