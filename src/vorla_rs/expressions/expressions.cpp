/*
 * Turns expression nodes into Python objects and back, and describes the two Python classes,
 * Expression and Condition, with their method and operator tables. Both classes hold the same kind
 * of node in `inner`; only the Python type says whether it is meant as a condition. A call from
 * Python reads its operands' nodes, makes a new node that shares them, and wraps that in a new
 * object, so no model value is built on the way. That happens at the end, when a Condition is
 * converted to the client's type and its whole tree is materialized.
 */
#include "vorla_rs/expressions/expressions.hpp"

#include "vorla_rs/expressions/expression_methods.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {

using bind::Borrow;
using bind::Class;
using bind::method;

// The new object takes over the caller's reference to the node. Other objects and parent nodes may
// hold the same node at the same time, which works because nodes are immutable.
Ref wrap_expression(ExprRef node) {
  return Class<PyExpression>::create({std::move(node)});
}
// For a value that is already a model tree. It becomes a leaf, which counts as one node towards
// kMaxTreeNodes however large the value inside is.
Ref wrap_expression(Expression value) {
  return wrap_expression(leaf(std::move(value)));
}
// Nothing here checks that the node stands for a condition. The caller must pass one whose build
// result condition_of accepts, such as a node ending in mk::wrap or one from as_condition_node.
Ref wrap_condition(ExprRef node) {
  return Class<PyCondition>::create({std::move(node)});
}

namespace {

// Reads the node under a shared borrow, for either class. The result is a counted reference of its
// own, so the node stays alive even if the Python object is freed right afterwards.
template <class T>
ExprRef node_of(PyObject* o) {
  bind::Self<T> s = Class<T>::self(o);
  bind::BorrowGuard b(s.head(), Borrow::Shared);
  // The reference is copied into the return value before the guard is destroyed, so the read lies
  // wholly inside the borrow.
  return s->inner;
}

}  // namespace

ExprRef expression_node(PyObject* o) {
  return node_of<PyExpression>(o);
}
// The quiet variant for operators, where a foreign operand is an ordinary case: a null result lets
// them answer NotImplemented. It takes no borrow guard, which is sound only while `inner` is never
// reassigned after the object is made.
ExprRef expression_node_or_null(PyObject* o) noexcept {
  PyExpression* e = Class<PyExpression>::cast(o);
  return e != nullptr ? e->inner : nullptr;
}
// Takes a Condition object. An Expression used as a condition goes through expression_node and
// as_condition_node instead.
ExprRef condition_node(PyObject* o) {
  return node_of<PyCondition>(o);
}

// Adds one node on top of the expression and leaves condition_of to run when the tree is
// materialized, so anything it raises appears then and not here. The extra node counts: an
// expression of 5 nodes becomes one of 6, and one already at kMaxTreeNodes is refused with
// MemoryError.
ExprRef as_condition_node(ExprRef expression) {
  return op({std::move(expression)}, [](Kids k) { return mk::wrap(mk::condition_of(k.take(0))); });
}

// Maps the C++ functions to their Python names, which differ in places: agg_min is `min`, agg_max
// is `max` and std_dev is `std`. Every method borrows the receiver as shared, since each makes a
// new object and leaves the receiver as it was.
bind::ClassDef<PyExpression> PyExpression::describe() {
  // Each docstring opens with a signature line closed by "--" and a blank line, the form CPython
  // splits off as __text_signature__. The functions read their arguments by index in that
  // parameter order, not counting $self: in `over`, partition_by is 0 and mapping is 4. A
  // parameter added or moved in a signature therefore needs the matching a.get index changed too.
  static const bind::MethodDef methods[] = {
      method<&abs>("abs", "abs($self)\n--\n\nCalculate absolute value", Borrow::Shared),
      method<&agg_min>("min", "min($self)\n--\n\nMinimum aggregation", Borrow::Shared),
      method<&agg_max>("max", "max($self)\n--\n\nMaximum aggregation", Borrow::Shared),
      method<&sum>("sum", "sum($self)\n--\n\nSum aggregation", Borrow::Shared),
      method<&mean>("mean", "mean($self)\n--\n\nAverage aggregation", Borrow::Shared),
      method<&median>("median", "median($self)\n--\n\nMedian aggregation", Borrow::Shared),
      method<&first>("first", "first($self)\n--\n\nFirst value in group", Borrow::Shared),
      method<&last>("last", "last($self)\n--\n\nLast value in group", Borrow::Shared),
      method<&count>("count", "count($self)\n--\n\nCount aggregation", Borrow::Shared),
      method<&std_dev>("std", "std($self)\n--\n\nStandard deviation aggregation", Borrow::Shared),
      method<&var>("var", "var($self)\n--\n\nVariance aggregation", Borrow::Shared),
      method<&product>("product", "product($self)\n--\n\nProduct of values", Borrow::Shared),
      method<&n_unique>("n_unique",
                        "n_unique($self)\n--\n\nReturns the number of unique (distinct) values",
                        Borrow::Shared),
      method<&null>("null",
                    "null($self)\n--\n\nConverts all values to null while preserving the datatype",
                    Borrow::Shared),
      method<&round>(
          "round", "round($self, decimals)\n--\n\nRound to the specified number of decimal places",
          Borrow::Shared),
      method<&coalesce>("coalesce",
                        "coalesce($self, others)\n--\n\n"
                        "Returns the first non-null value from the given expressions.\n\n"
                        "# Arguments\n\n"
                        "* `others` - An Expression or a list of Expressions, tried in order "
                        "after this one\n\n"
                        "# Examples\n\n"
                        "    col(\"nickname\").coalesce([col(\"first_name\"), lit_str(\"?\")])",
                        Borrow::Shared),
      method<&sort>("sort",
                    "sort($self, descending=False, nulls_last=False, maintain_order=False)\n--\n\n"
                    "Sort expression with flexible options\n\n"
                    "# Arguments\n\n"
                    "* `descending` - Sort in descending order (default: False)\n"
                    "* `nulls_last` - Place null values last (default: False)\n"
                    "* `maintain_order` - Keep the order of equal elements (default: False)\n\n"
                    "# Examples\n\n"
                    "    col(\"price\").sort(descending=True, nulls_last=True)",
                    Borrow::Shared),
      method<&rank>("rank",
                    "rank($self, method=\"average\", descending=False, seed=None)\n--\n\n"
                    "Rank values with flexible options\n\n"
                    "# Arguments\n\n"
                    "* `method` - One of average, min, max, dense, ordinal or random "
                    "(default: \"average\")\n"
                    "* `descending` - Rank the largest value first (default: False)\n"
                    "* `seed` - Optional seed for random ranking (default: None)\n\n"
                    "# Examples\n\n"
                    "    col(\"score\").rank(method=\"dense\", descending=True)",
                    Borrow::Shared),
      method<&over>("over",
                    "over($self, partition_by=None, order_by=None, order_descending=False, "
                    "order_nulls_last=False, mapping=\"groups_to_rows\")\n--\n\n"
                    "Apply a window function over partitions with optional ordering\n\n"
                    "# Arguments\n\n"
                    "* `partition_by` - Expressions that form the partitions (default: None)\n"
                    "* `order_by` - Expressions that order each partition (default: None)\n"
                    "* `order_descending` - Order descending (default: False)\n"
                    "* `order_nulls_last` - Place null values last in the order "
                    "(default: False)\n"
                    "* `mapping` - groups_to_rows or explode (default: \"groups_to_rows\")\n\n"
                    "# Examples\n\n"
                    "    col(\"amount\").sum().over(partition_by=[col(\"category\")])\n"
                    "    row_index().over(partition_by=[col(\"category\")], "
                    "order_by=[col(\"date\")], order_descending=True)",
                    Borrow::Shared),
      method<&zfill>("zfill",
                     "zfill($self, len)\n--\n\nPad string with leading zeros to reach specified "
                     "length",
                     Borrow::Shared),
      method<&uppercase>("uppercase", "uppercase($self)\n--\n\nConvert string to uppercase",
                         Borrow::Shared),
      method<&lowercase>("lowercase", "lowercase($self)\n--\n\nConvert string to lowercase",
                         Borrow::Shared),
      method<&replace>("replace",
                       "replace($self, pattern, value, literal)\n--\n\nReplace the first "
                       "occurrence of a pattern with a value",
                       Borrow::Shared),
      method<&replace_all>("replace_all",
                           "replace_all($self, pattern, value, literal)\n--\n\nReplace all "
                           "occurrences of a pattern with a value",
                           Borrow::Shared),
      method<&replace_n>("replace_n",
                         "replace_n($self, pattern, value, literal, n)\n--\n\nReplace n "
                         "occurrences of a pattern with a value",
                         Borrow::Shared),
      method<&strip_chars>("strip_chars",
                           "strip_chars($self, chars)\n--\n\nRemove leading and trailing "
                           "occurrences of specified characters",
                           Borrow::Shared),
      method<&strip_chars_start>("strip_chars_start",
                                 "strip_chars_start($self, chars)\n--\n\nRemove leading "
                                 "occurrences of specified characters",
                                 Borrow::Shared),
      method<&strip_chars_end>("strip_chars_end",
                               "strip_chars_end($self, chars)\n--\n\nRemove trailing occurrences "
                               "of specified characters",
                               Borrow::Shared),
      method<&strip_prefix>("strip_prefix",
                            "strip_prefix($self, prefix)\n--\n\nRemove an exact substring prefix "
                            "if present",
                            Borrow::Shared),
      method<&strip_suffix>("strip_suffix",
                            "strip_suffix($self, suffix)\n--\n\nRemove an exact substring suffix "
                            "if present",
                            Borrow::Shared),
      method<&contains>("contains",
                        "contains($self, other)\n--\n\nCheck if string contains substring",
                        Borrow::Shared),
      method<&starts_with>("starts_with",
                           "starts_with($self, other)\n--\n\nCheck if string starts with substring",
                           Borrow::Shared),
      method<&ends_with>("ends_with",
                         "ends_with($self, other)\n--\n\nCheck if string ends with substring",
                         Borrow::Shared),
      method<&is_null>("is_null", "is_null($self)\n--\n\nTrue if the value is null or empty",
                       Borrow::Shared),
      method<&eq_condition>("eq_condition",
                            "eq_condition($self, other)\n--\n\nCreates an equality condition (for "
                            "use with when())",
                            Borrow::Shared),
      method<&lt_condition>("lt_condition",
                            "lt_condition($self, other)\n--\n\nCreates a less than condition (for "
                            "use with when())",
                            Borrow::Shared),
      method<&le_condition>("le_condition",
                            "le_condition($self, other)\n--\n\nCreates a less than or equal "
                            "condition (for use with when())",
                            Borrow::Shared),
      method<&gt_condition>("gt_condition",
                            "gt_condition($self, other)\n--\n\nCreates a greater than condition "
                            "(for use with when())",
                            Borrow::Shared),
      method<&ge_condition>("ge_condition",
                            "ge_condition($self, other)\n--\n\nCreates a greater than or equal "
                            "condition (for use with when())",
                            Borrow::Shared),
      method<&is_null_condition>("is_null_condition",
                                 "is_null_condition($self)\n--\n\nTrue if the value is null or "
                                 "empty",
                                 Borrow::Shared),
  };
  // Python may call a binary number slot with the Expression on either side, so those functions
  // take two plain objects and check both; invert and richcompare receive the Expression as self.
  // Logic uses &, | and ~ because Python's `and`, `or` and `not` cannot be overloaded. These bind
  // tighter than comparisons, so a user must write (a > b) & (c < d) with the parentheses.
  static const PyType_Slot slots[] = {
      bind::slot<Py_nb_add, &op_add>(),           bind::slot<Py_nb_subtract, &op_subtract>(),
      bind::slot<Py_nb_multiply, &op_multiply>(), bind::slot<Py_nb_true_divide, &op_divide>(),
      bind::slot<Py_nb_and, &op_and>(),           bind::slot<Py_nb_or, &op_or>(),
      bind::slot<Py_nb_invert, &op_invert>(),     bind::slot<Py_tp_richcompare, &op_compare>(),
  };
  // The members are filled by position. Both tables are static, so they remain valid after this
  // function returns.
  return {"Expression",
          "An expression over the columns of a table: built by col(), the lit_* functions, "
          "row_index(), len() and when_condition(), refined by its methods and operators.",
          nullptr,
          methods,
          {},
          slots};
}

// Gives just a name and a docstring, so this description adds no methods or operators to
// Condition. Conditions are combined earlier, while they are still Expressions, with & and |.
bind::ClassDef<PyCondition> PyCondition::describe() {
  return {"Condition",
          "A condition for when_condition() and when(), made by the *_condition methods of "
          "Expression."};
}

}  // namespace vorla_rs

namespace vorla_rs::bind {

// Each conversion builds a fresh deep copy, so its cost follows the size of the tree and not the
// number of distinct nodes: a leaf doubled three times by e = e + e has 4 nodes in memory but
// copies out as 15.
vorla_client::Condition From<vorla_client::Condition>::convert(PyObject* o) {
  // The temporary reference from condition_node lives to the end of this statement, which keeps
  // the tree alive while materialize walks it. condition_of then takes the condition out of the
  // Expression the root node built.
  return mk::condition_of(materialize(*condition_node(o)));
}

}  // namespace vorla_rs::bind
