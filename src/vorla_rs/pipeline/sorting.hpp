// Sort keys from the loose forms Python code states them in, and the two
// small classes of the sort vocabulary, `SortOrder` and `SortBy`. Neither
// class is a module attribute; their class objects are made on first use.
//
//   std::vector<vorla_client::SortBy> keys = extract_sort_list(args[0]);
//
// A value is a list or tuple of sort keys, or one sort key: a
// SortBy, an Expression (ascending, nulls first), a str (that column,
// ascending, nulls last), a dict ("expression"/"by"/"expr" or
// "column_name"/"column"/"col", "sort_direction"/"order"/"direction",
// "nulls_last") or any object with the attributes "column" or "expression",
// "order", "nulls_last". Errors are raised unchanged (not attributed to an
// argument). Python code may run while a value is read (dict subclasses,
// properties); everything read is held by strong references.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vorla_client/graph/table.hpp"
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/expressions/expression_tree.hpp"

namespace vorla_rs {

// A direction: `ASC` (0) or `DESC` (1), class attributes of the class.
struct PySortOrder {
  bool descending = false;
  static bind::ClassDef<PySortOrder> describe();
};

// One sort key, opaque to Python.
struct PySortBy {
  ExprRef expression;
  bool descending = false;
  bool nulls_last = false;
  static bind::ClassDef<PySortBy> describe();
};

// The member `SortOrder.ASC` or `SortOrder.DESC` (a new reference).
bind::Ref sort_order_member(bool descending);

std::vector<vorla_client::SortBy> extract_sort_list(PyObject* value);
vorla_client::SortBy extract_sort_spec(PyObject* value);
// True for descending.
bool extract_order(PyObject* value);
// Trimmed of Unicode white space, ASCII letters lower-cased: "a", "asc",
// "ascending" give false; "d", "desc", "descending" give true.
std::optional<bool> parse_order_str(std::string_view text);

}  // namespace vorla_rs
