/*
 * Turns the loose Python forms of level operations into typed entries, each an optional level
 * range and a sort, filter or limit. Control runs from the list reader to the entry reader to the
 * operation reader, which hands sort keys to extract_sort_list and conditions to the expression
 * conversion. The entry reader peels off the range and passes on what remains, so a bare operation
 * takes the same last step as a wrapped one. Lookups that fail count as missing keys, while
 * conversion errors of the values propagate.
 */
#include "vorla_rs/pipeline/level_operations.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vorla_base/unicode_lower.hpp"
#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/model_make.hpp"
#include "vorla_rs/pipeline/aggregations.hpp"
#include "vorla_rs/pipeline/sorting.hpp"

namespace vorla_rs {

namespace brk = vorla_client::breakdown;
using bind::Ref;

namespace {

// The value under `key` of a dict (its own storage, as a dict subclass's
// hooks are not consulted), held; null when absent. A failing lookup
// throws.
Ref dict_item(PyObject* dict, const char* key) {
  Ref name = bind::to_py(key);
  // Gives a borrowed reference, and null both for an absent key and for a failed lookup; the
  // pending error is what tells the two apart.
  PyObject* item = PyDict_GetItemWithError(dict, name.get());
  if (item == nullptr && PyErr_Occurred()) throw bind::PythonError();
  return Ref::borrow(item);
}

// The same, with a failing lookup counted as absent.
Ref dict_item_or_none(PyObject* dict, const char* key) {
  // Callers then report their own missing-key error, or use the default, instead of the lookup's
  // error.
  try {
    return dict_item(dict, key);
  } catch (const bind::PythonError&) {
    return Ref();
  }
}

// (start, end) from a tuple of exactly two unsigned 64-bit integers, else none.
std::optional<brk::LevelRange> level_range(PyObject* value) {
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) return std::nullopt;
  // Both items are held before either is converted, since converting the first may run Python
  // code.
  Ref start = Ref::borrow(PyTuple_GET_ITEM(value, 0));
  Ref end = Ref::borrow(PyTuple_GET_ITEM(value, 1));
  // Either kind of conversion error means "not a range" here, so the caller can try another
  // reading of the value. For example (1, 3) gives levels 1 and 2, and (1, "x") gives none.
  try {
    auto s = bind::From<std::uint64_t>::convert(start.get());
    auto e = bind::From<std::uint64_t>::convert(end.get());
    return brk::LevelRange{s, e};
  } catch (const bind::Error&) {
  } catch (const bind::PythonError&) {
  }
  return std::nullopt;
}

// An absent key leaves that field of Limit at its default. A key that is present with the value
// None is not absent: None goes to the integer conversion.
brk::LevelOperation limit_operation(PyObject* dict) {
  vorla_client::Limit limit;
  if (Ref n = dict_item_or_none(dict, "limit"))
    limit.limit = bind::From<std::uint32_t>::convert(n.get());
  if (Ref n = dict_item_or_none(dict, "offset"))
    limit.offset = bind::From<std::int64_t>::convert(n.get());
  return {std::move(limit)};
}

}  // namespace

brk::LevelOperation extract_operation(PyObject* value) {
  static constexpr const char* kNotAnOperation =
      "Expected level operation dict with 'type' key (sort/filter/limit)";
  if (!PyDict_Check(value)) throw bind::TypeError(kNotAnOperation);
  Ref dict = Ref::borrow(value);
  Ref type = dict_item_or_none(dict.get(), "type");
  if (!type) throw bind::TypeError(kNotAnOperation);
  // The spelling as given is kept for the error text at the end; only the lower-cased copy is
  // compared, so "SORT" and "Sort" both select the sort.
  const std::string written = bind::From<std::string>::convert(type.get());
  const std::string kind = vorla_base::to_lower_unicode(written);
  if (kind == "sort") {
    Ref by = dict_item_or_none(dict.get(), "by");
    if (!by) throw bind::TypeError("Missing 'by' key for sort operation");
    return {brk::LevelOperation::Sort{extract_sort_list(by.get())}};
  }
  if (kind == "filter") {
    Ref condition = dict_item_or_none(dict.get(), "condition");
    if (!condition) throw bind::TypeError("Missing 'condition' key for filter operation");
    auto expression = bind::From<vorla_client::Expression>::convert(condition.get());
    return {brk::LevelOperation::Filter{mk::condition_of(std::move(expression))}};
  }
  if (kind == "limit") return limit_operation(dict.get());
  // Reached by a string that names none of the three kinds; a dict without "type" has already
  // ended in the TypeError above.
  throw bind::ValueError("Unknown level operation type: " + written);
}

brk::LevelOperationEntry extract_level_operation(PyObject* value) {
  Ref held = Ref::borrow(value);
  // A pair (levels, operation), when its first item is None or a range.
  if (PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 2) {
    PyObject* levels = PyTuple_GET_ITEM(value, 0);
    // None means every level and is told apart from a failed range, as both leave `range` empty. A
    // pair such as (5, operation) matches neither, falls through, and ends in extract_operation's
    // TypeError because a tuple is no dict.
    std::optional<brk::LevelRange> range = levels == Py_None ? std::nullopt : level_range(levels);
    if (levels == Py_None || range)
      return {range, extract_operation(PyTuple_GET_ITEM(value, 1))};
  }
  if (PyDict_Check(value)) {
    // The presence of "operation" is what separates a wrapping dict from a bare operation dict,
    // which has "type" instead. If both keys are present, the wrapping form wins.
    Ref key = bind::to_py("operation");
    int has_operation = PyDict_Contains(value, key.get());
    if (has_operation < 0) throw bind::PythonError();
    if (has_operation) {
      std::optional<brk::LevelRange> range;
      // An absent "levels", None, or a value that level_range does not accept leaves the range
      // empty, which means every level.
      if (Ref levels = dict_item_or_none(value, "levels")) range = level_range(levels.get());
      Ref operation = dict_item_or_none(value, "operation");
      // Needed although the key was found above: reading "levels" may have run Python code that
      // changed the dict, and a failing lookup also comes back as null.
      if (!operation) throw bind::TypeError("Missing 'operation' key");
      return {range, extract_operation(operation.get())};
    }
  }
  return {std::nullopt, extract_operation(value)};
}

std::vector<brk::LevelOperationEntry> extract_level_operations_list(PyObject* value) {
  std::vector<brk::LevelOperationEntry> out;
  // Tuples are deliberately not taken as lists, because a tuple is the pair form of one entry:
  // ((0, 2), operation) is a single entry for levels 0 and 1.
  if (!PyList_Check(value)) {
    out.push_back(extract_level_operation(value));
    return out;
  }
  Ref list = Ref::borrow(value);
  // The length is read again for each item: reading one may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    // Held while it is read, as the list may drop the item in the meantime.
    Ref item = Ref::borrow(PyList_GET_ITEM(list.get(), i));
    out.push_back(extract_level_operation(item.get()));
  }
  return out;
}

}  // namespace vorla_rs
