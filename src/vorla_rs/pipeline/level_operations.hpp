// Readers of the `level_operations` argument of the `breakdown` methods:
// per-level sort, filter and limit operations, each with an optional range
// of levels (start <= k < end; none: every level).
//
//   std::vector<LevelOperationEntry> ops = extract_level_operations_list(arg);
//
// A list gives one entry per item; any other value is one entry. An entry
// is a pair (None or (start, end), operation), or a dict with "operation"
// (and optionally "levels"), or an operation dict itself. An operation is a
// dict whose "type" (lower-cased in full Unicode) is "sort" (key "by", read
// as sort keys), "filter" (key "condition", an Expression) or "limit" (keys
// "limit" and "offset", both optional). The first failing item ends the
// reading and its error is raised unchanged. Python code may run while an
// item is read (dict subclasses, __index__, sort-key properties): every
// object read is held by a strong reference.
#pragma once

#include <vector>

#include "vorla_client/breakdown/breakdown.hpp"
#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

std::vector<vorla_client::breakdown::LevelOperationEntry> extract_level_operations_list(
    PyObject* value);
vorla_client::breakdown::LevelOperationEntry extract_level_operation(PyObject* value);
vorla_client::breakdown::LevelOperation extract_operation(PyObject* value);

}  // namespace vorla_rs
