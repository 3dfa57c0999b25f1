/*
 * Carries a breakdown from the Python arguments to the finished table. The arguments pass through
 * two reading stages and then join the pipeline in a new BreakdownBuilder object, whose methods
 * edit the levels, scalar columns and name in place. The methods share one optional builder and
 * reach it through a single check, so the last step, which empties it, ends the use of the object.
 * Methods that edit return the same object, so calls can be chained.
 */
#include "vorla_rs/pipeline/breakdown_builder.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/model_make.hpp"
#include "vorla_rs/pipeline/aggregations.hpp"
#include "vorla_rs/pipeline/level_operations.hpp"
#include "vorla_rs/pipeline/table_builder.hpp"

namespace vorla_rs {

namespace brk = vorla_client::breakdown;
using bind::Args;
using bind::Ref;
using bind::Self;
using vorla_client::PredicateValue;

BreakdownArguments BreakdownArguments::read(Args& a) {
  BreakdownArguments r;
  r.name = a.get<std::string>(0);
  r.grouping_keys = a.get<std::vector<std::string>>(1);
  r.aggregations = a.get<std::vector<std::pair<std::string, std::string>>>(2);
  r.filter = a.get<std::optional<vorla_client::Expression>>(3);
  // Kept as the Python object: its entries are interpreted in parse(), so a malformed list is
  // reported only after the receiver's state check.
  r.level_operations = Ref::borrow(a[4]);
  r.node_id_separator = a.get<std::optional<std::string>>(5);
  return r;
}

// Consumes the raw arguments, moving the strings out. With both a misspelt aggregation name and a
// bad level operation, the name's error is the one raised, since it is read first. An absent
// filter leaves the default-constructed Condition in place.
BreakdownParts BreakdownArguments::parse() && {
  BreakdownParts p;
  p.name = std::move(name);
  p.grouping_keys.reserve(grouping_keys.size());
  for (const std::string& key : grouping_keys) p.grouping_keys.emplace_back(key);
  p.aggregations = parse_breakdown_aggregations(aggregations);
  if (level_operations.get() != Py_None)
    p.level_operations = extract_level_operations_list(level_operations.get());
  if (filter) p.filter = mk::condition_of(std::move(*filter));
  p.node_id_separator = std::move(node_id_separator);
  return p;
}

// From take_table_builder on, the caller's slot no longer holds its pipeline, so anything that can
// refuse the user's input belongs in parse(), before this call.
Ref open_breakdown(dsl::TableBuilder& slot, BreakdownParts parts) {
  brk::BreakdownBuilder made = brk::breakdown(
      dsl::take_table_builder(slot), parts.name, parts.grouping_keys, std::move(parts.aggregations),
      std::move(parts.filter), std::move(parts.level_operations),
      std::move(parts.node_id_separator));
  return bind::Class<PyBreakdownBuilder>::create(PyBreakdownBuilder{std::move(made)});
}

namespace {

// Every method reaches the builder through here, which gives them the same error after
// consumption. The reference points into the optional and dies with its reset(), so fetch it again
// rather than keep it.
brk::BreakdownBuilder& live(Self<PyBreakdownBuilder> self) {
  if (!self->builder) throw bind::RuntimeError("BreakdownBuilder already consumed");
  return *self->builder;
}

Ref num_levels(Self<PyBreakdownBuilder> self, Args&) {
  return bind::to_py(live(self).levels.size());
}

// The modifier gets a copy of the level's pipeline as a new TableBuilder;
// the level takes a copy of what it returns. The exclusive borrow is held
// throughout, so a modifier that calls back into this object is refused.
Ref modify_level(Self<PyBreakdownBuilder> self, Args& a) {
  auto index = a.get<std::uint64_t>(0);
  Ref modifier = Ref::borrow(a[1]);
  const std::size_t count = live(self).levels.size();
  // With two grouping keys there are three levels, so index 3 gives "Level index 3 out of range
  // (0-2)".
  if (index >= count) {
    throw bind::IndexError("Level index " + std::to_string(index) + " out of range (0-" +
                           std::to_string(count - 1) + ")");
  }
  Ref level = wrap_table_builder(live(self).levels[index].table);
  Ref result = bind::check(PyObject_CallFunctionObjArgs(modifier.get(), level.get(), nullptr));
  // The level is assigned only once the call and this copy have succeeded; a modifier that raises
  // leaves the level as it was.
  dsl::TableBuilder changed = bind::Class<PyTableBuilder>::copy(result.get()).pipeline;
  live(self).levels[index].table = std::move(changed);
  return self.ref();
}

// A Python bool, else what the index protocol reads as a signed 64-bit
// integer, else what the float conversion accepts, else a str. A refusal
// moves on to the next kind; an interrupt or MemoryError raised by the
// value's own conversion stops the call.
PredicateValue scalar_value(PyObject* value) {
  // Must come first: bool is a subclass of int in Python, so the integer step would read True as
  // 1.
  if (PyBool_Check(value)) return PredicateValue::boolean(value == Py_True);
  try {
    return PredicateValue::integer(bind::From<std::int64_t>::convert(value));
  } catch (const bind::Error&) {
  } catch (const bind::PythonError& e) {
    // The caught exception is made pending again because discard_ordinary_error() works on the
    // pending one. An int too large for 64 bits lands here and goes on to the float step: 2**63
    // becomes 9223372036854775808.0.
    e.restore();
    bind::discard_ordinary_error();
  }
  double d = PyFloat_AsDouble(value);
  // PyFloat_AsDouble returns -1.0 both for the value -1.0 and for a failure; only a pending
  // exception tells them apart. It does not parse text, so the str "3.5" fails here and stays a
  // string below.
  if (!(d == -1.0 && PyErr_Occurred())) return PredicateValue::dec(d);
  bind::discard_ordinary_error();
  if (PyUnicode_Check(value))
    return PredicateValue::string(bind::From<std::string>::convert(value));
  throw bind::TypeError("Scalar value must be int, float, str, or bool");
}

Ref add_scalar_column(Self<PyBreakdownBuilder> self, Args& a) {
  auto name = a.get<std::string>(0);
  Ref value = Ref::borrow(a[1]);
  // Called only for its check, so a consumed builder is reported before the value is looked at.
  // The column is appended after the conversion, so a refused value adds nothing.
  live(self);
  PredicateValue literal = scalar_value(value.get());
  live(self).scalar_columns.emplace_back(vorla_client::ColumnName(name), std::move(literal));
  return self.ref();
}

Ref aggregation_names(Self<PyBreakdownBuilder> self, Args&) {
  const auto& names = live(self).aggregation_names;
  Ref list = bind::check(PyList_New(0));
  // PyList_Append takes its own reference, so the temporary str may be released at the end of each
  // round. The list is new on each call, and changing it does not touch the builder.
  for (const vorla_client::ColumnName& n : names)
    bind::check(PyList_Append(list.get(), bind::to_py(n.text()).get()));
  return list;
}

Ref with_breakdown_name(Self<PyBreakdownBuilder> self, Args& a) {
  auto name = a.get<std::string>(0);
  live(self).breakdown_name = vorla_client::NodeName(name);
  return self.ref();
}

// Moving from the builder leaves the optional engaged, so reset() is what makes later calls raise.
// It runs before the conversion, so the object counts as consumed even if to_table_ops() throws.
Ref to_table_builder(Self<PyBreakdownBuilder> self, Args&) {
  brk::BreakdownBuilder taken = std::move(live(self));
  self->builder.reset();
  return wrap_table_builder(std::move(taken).to_table_ops());
}

}  // namespace

bind::ClassDef<PyBreakdownBuilder> PyBreakdownBuilder::describe() {
  using bind::Borrow;
  using bind::method;
  // Static, so the table outlives this call. Methods that change the builder need
  // Borrow::Exclusive; for modify_level it also keeps the modifier from consuming the builder
  // midway.
  static const bind::MethodDef methods[] = {
      method<&num_levels>("num_levels",
                          "num_levels($self)\n--\n\n"
                          "The number of levels: the number of grouping keys plus one (level 0 "
                          "is the grand total).",
                          Borrow::Exclusive),
      method<&modify_level>(
          "modify_level",
          "modify_level($self, level_index, modifier)\n--\n\n"
          "Replace one level's pipeline: modifier is called with a TableBuilder holding a "
          "copy of the level's pipeline and must return a TableBuilder, whose pipeline "
          "becomes the level's.",
          Borrow::Exclusive),
      method<&add_scalar_column>("add_scalar_column",
                                 "add_scalar_column($self, column_name, value)\n--\n\n"
                                 "Add a constant column (int, float, str or bool) to the "
                                 "finished table.",
                                 Borrow::Exclusive),
      method<&aggregation_names>("aggregation_names",
                                 "aggregation_names($self)\n--\n\n"
                                 "The aggregated column names, in the order given.",
                                 Borrow::Shared),
      method<&with_breakdown_name>("with_breakdown_name",
                                   "with_breakdown_name($self, name)\n--\n\n"
                                   "Rename the breakdown, and so the finished table.",
                                   Borrow::Exclusive),
      method<&to_table_builder>("to_table_builder",
                                "to_table_builder($self)\n--\n\n"
                                "Finish the breakdown: a new TableBuilder whose current table "
                                "stacks the levels and is named after the breakdown. The "
                                "builder is consumed.",
                                Borrow::Exclusive),
  };
  return {"BreakdownBuilder",
          "A breakdown in construction: one table turned into a hierarchy of aggregation "
          "levels. Made by breakdown() of a TableBuilder or a branch; finished by "
          "to_table_builder().",
          nullptr, methods};
}

}  // namespace vorla_rs
