#include "vorla_rs/expressions/functions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vorla_rs/expressions/expressions.hpp"
#include "vorla_rs/expressions/model_make.hpp"

namespace vorla_rs {

using bind::Args;
using bind::From;
using bind::Ref;

namespace {

// The datetime classes, imported on first use and kept for the process.
PyObject* datetime_class(const char* name) {
  static bind::Forever date, date_time;
  bind::Forever& slot = std::string_view(name) == "date" ? date : date_time;
  if (!slot) {
    Ref module = bind::check(PyImport_ImportModule("datetime"));
    slot = bind::Forever(bind::check(PyObject_GetAttrString(module.get(), name)));
  }
  return slot.get();
}

bool is_instance(PyObject* o, const char* datetime_name) {
  int r = PyObject_IsInstance(o, datetime_class(datetime_name));
  if (r < 0) throw bind::PythonError();
  return r != 0;
}

template <class I>
I field(PyObject* o, const char* name) {
  Ref v = bind::check(PyObject_GetAttrString(o, name));
  return From<I>::convert(v.get());
}

// The fields of a date or date-time, read in the order given, each as the
// narrow integer the calendar needs; a failed read ends the call as it is.
Expression date_from(PyObject* o) {
  auto year = field<std::int16_t>(o, "year");
  auto month = field<std::int8_t>(o, "month");
  auto day = field<std::int8_t>(o, "day");
  auto date = vorla_client::make_civil_date(year, month, day);
  if (!date) throw bind::ValueError("Invalid date: " + date.message());
  return mk::lit_date(*date);
}

Expression date_time_from(PyObject* o) {
  auto year = field<std::int16_t>(o, "year");
  auto month = field<std::int8_t>(o, "month");
  auto day = field<std::int8_t>(o, "day");
  auto hour = field<std::int8_t>(o, "hour");
  auto minute = field<std::int8_t>(o, "minute");
  auto second = field<std::int8_t>(o, "second");
  auto microsecond = field<std::int32_t>(o, "microsecond");
  auto value = vorla_client::make_civil_date_time(year, month, day, hour, minute, second,
                                                  static_cast<long long>(microsecond) * 1000);
  if (!value) throw bind::ValueError("Invalid datetime: " + value.message());
  return mk::lit_date_time(*value);
}

// Each reader answers nullopt, with no pending error, when `o` is not its
// kind: its type lacks the protocol, or our converter refuses the value (a
// numpy-less bool, an int outside 64 bits). Whatever the object's own
// protocol code raises (a user's __index__ or __float__, KeyboardInterrupt,
// MemoryError) propagates unchanged.
// A protocol set to None counts as absent, as the interpreter reads it.
bool type_has(PyObject* o, const char* protocol) {
  Ref method =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), protocol));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw bind::PythonError();
    PyErr_Clear();
  }
  return method && method.get() != Py_None;
}
std::optional<bool> as_bool(PyObject* o) {
  if (o == Py_True || o == Py_False) return o == Py_True;
  if (PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o)) return std::nullopt;
  try {
    return From<bool>::convert_other(o);
  } catch (const bind::TypeError&) {
    return std::nullopt;
  }
}
std::optional<std::int64_t> as_int(PyObject* o) {
  if (PyFloat_CheckExact(o) || PyUnicode_CheckExact(o)) return std::nullopt;
  if (!PyLong_Check(o) && !type_has(o, "__index__")) return std::nullopt;
  try {
    return From<std::int64_t>::convert(o);
  } catch (const bind::OverflowError&) {
    return std::nullopt;  // too large for 64 bits: a double, maybe
  }
}
std::optional<double> as_double(PyObject* o) {
  if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
  if (PyUnicode_CheckExact(o)) return std::nullopt;
  const bool is_int = PyLong_Check(o);
  if (!is_int && !type_has(o, "__float__") && !type_has(o, "__index__")) return std::nullopt;
  try {
    return From<double>::convert(o);
  } catch (const bind::PythonError& e) {
    // The interpreter's own refusal of an int too large for a double.
    if (is_int && e.is_exactly(PyExc_OverflowError)) return std::nullopt;
    throw;
  }
}

// The literal nodes of the ints from kSmallIntLow to kSmallIntHigh, made on
// first use and shared by every literal of the value: loops hand their
// counters to lit_int(), then() and otherwise(), and a shared node spares
// each such literal an allocation and its free (on PyPy, at a collection,
// when the node is no longer in the cache). Never destroyed: the counts of
// nodes change only under the interpreter lock.
constexpr std::int64_t kSmallIntLow = -5;
constexpr std::int64_t kSmallIntHigh = 256;
bind::NoDestroy<std::array<ExprRef, kSmallIntHigh - kSmallIntLow + 1>> small_int_leaves;

ExprRef int_leaf(std::int64_t v) {
  if (v < kSmallIntLow || v > kSmallIntHigh) return leaf(mk::lit_int(v));
  ExprRef& shared = (*small_int_leaves)[static_cast<std::size_t>(v - kSmallIntLow)];
  if (!shared) shared = leaf(mk::lit_int(v));
  return shared;
}

// The nodes of recent column references, by node and column name: a script
// names the same few columns again and again, and making the model value of
// each reference (its texts, its node) cost more than finding it here. One
// place per hash of the names, the latest reference in it; long names are
// not kept. Never destroyed, like small_int_leaves.
struct RecentColumn {
  std::string_view node;  // one of the literals the functions below pass
  std::string column;
  ExprRef leaf;
};
constexpr std::size_t kRecentColumns = 256;
constexpr std::size_t kMaxRecentColumnBytes = 64;
bind::NoDestroy<std::array<RecentColumn, kRecentColumns>> recent_columns;

ExprRef column_leaf(std::string_view node, std::string_view column) {
  if (column.size() > kMaxRecentColumnBytes) return leaf(mk::column(node, column));
  std::size_t h = std::hash<std::string_view>{}(column) ^ node.size();
  RecentColumn& recent = (*recent_columns)[h % kRecentColumns];
  if (!recent.leaf || recent.node != node || recent.column != column) {
    recent.leaf = leaf(mk::column(node, column));
    recent.node = node;
    recent.column.assign(column);
  }
  return recent.leaf;
}

Ref column_in(Args& a, std::string_view node) {
  auto name = a.get<std::string_view>(0);
  return wrap_expression(column_leaf(node, name));
}

Ref col(Args& a) {
  return column_in(a, "");
}
Ref left_col(Args& a) {
  return column_in(a, "__LEFT__");
}
Ref right_col(Args& a) {
  return column_in(a, "__RIGHT__");
}
Ref lit_str(Args& a) {
  return wrap_expression(mk::lit_str(a.get<std::string>(0)));
}
Ref lit_int(Args& a) {
  return wrap_expression(int_leaf(a.get<std::int64_t>(0)));
}
Ref lit_float(Args& a) {
  return wrap_expression(mk::lit_dec(a.get<double>(0)));
}
Ref lit_bool(Args& a) {
  return wrap_expression(mk::lit_bool(a.get<bool>(0)));
}

Ref lit_date(Args& a) {
  if (!is_instance(a[0], "date"))
    throw bind::TypeError("lit_date() requires a datetime.date object");
  return wrap_expression(date_from(a[0]));
}
Ref lit_datetime(Args& a) {
  if (!is_instance(a[0], "datetime"))
    throw bind::TypeError("lit_datetime() requires a datetime.datetime object");
  return wrap_expression(date_time_from(a[0]));
}

Ref lit_value(Args& a) {
  PyObject* v = a[0];
  if (is_instance(v, "datetime")) return wrap_expression(date_time_from(v));
  if (is_instance(v, "date")) return wrap_expression(date_from(v));
  if (auto b = as_bool(v)) return wrap_expression(mk::lit_bool(*b));
  if (auto i = as_int(v)) return wrap_expression(mk::lit_int(*i));
  if (auto d = as_double(v)) return wrap_expression(mk::lit_dec(*d));
  if (PyUnicode_Check(v)) return wrap_expression(mk::lit_str(From<std::string>::convert(v)));
  throw bind::TypeError("lit() accepts int, float, str, bool, date, or datetime");
}

Ref row_index(Args& a) {
  auto offset = a.get<std::optional<std::int64_t>>(0);
  return wrap_expression(mk::row_number(offset.value_or(0)));
}

Ref len(Args&) {
  return wrap_expression(mk::len());
}

}  // namespace

ExprRef scalar_literal(PyObject* value) {
  if (PyLong_CheckExact(value)) {  // the common case first: no bool, no __index__
    if (auto i = as_int(value)) return int_leaf(*i);
  }
  if (auto b = as_bool(value)) return leaf(mk::lit_bool(*b));
  if (PyUnicode_Check(value)) return leaf(mk::lit_str(From<std::string>::convert(value)));
  if (auto i = as_int(value)) return int_leaf(*i);
  if (auto d = as_double(value)) return leaf(mk::lit_dec(*d));
  return nullptr;
}

const bind::FunctionDef kCol =
    bind::function<&col>("col", "col(name)\n--\n\nCreate a column reference expression");
const bind::FunctionDef kLeftCol = bind::function<&left_col>(
    "left_col",
    "left_col(name)\n--\n\nCreate a reference to a column of the left table of "
    "with_columns_from().\n\nThe reference names the node \"__LEFT__\", which "
    "with_columns_from() replaces with the left table's node; elsewhere it is an ordinary node "
    "name.");
const bind::FunctionDef kRightCol = bind::function<&right_col>(
    "right_col",
    "right_col(name)\n--\n\nCreate a reference to a column of the right table of "
    "with_columns_from().\n\nThe reference names the node \"__RIGHT__\", which "
    "with_columns_from() replaces with the right table's node; elsewhere it is an ordinary node "
    "name.");
const bind::FunctionDef kLitStr =
    bind::function<&lit_str>("lit_str", "lit_str(value)\n--\n\nCreate a literal string expression");
const bind::FunctionDef kLitInt = bind::function<&lit_int>(
    "lit_int", "lit_int(value)\n--\n\nCreate a literal integer expression");
const bind::FunctionDef kLitFloat = bind::function<&lit_float>(
    "lit_float", "lit_float(value)\n--\n\nCreate a literal float expression");
const bind::FunctionDef kLitBool = bind::function<&lit_bool>(
    "lit_bool", "lit_bool(value)\n--\n\nCreate a literal boolean expression");
const bind::FunctionDef kLitDate = bind::function<&lit_date>(
    "lit_date",
    "lit_date(value)\n--\n\nCreate a literal date expression from a Python datetime.date "
    "object.\n\nExample: lit_date(datetime.date(2025, 1, 31))");
const bind::FunctionDef kLitDatetime = bind::function<&lit_datetime>(
    "lit_datetime",
    "lit_datetime(value)\n--\n\nCreate a literal date-time expression from a Python "
    "datetime.datetime object; a time zone is dropped.\n\nExample: "
    "lit_datetime(datetime.datetime(2025, 1, 31, 10, 30))");
const bind::FunctionDef kLitValue = bind::function<&lit_value>(
    "lit_value",
    "lit_value(value)\n--\n\nCreate a literal expression from various Python types\nAccepts: "
    "int, float, str, bool, date, datetime");
const bind::FunctionDef kRowIndex = bind::function<&row_index>(
    "row_index",
    "row_index(offset=None)\n--\n\nCreate an expression containing the index of the current row");
const bind::FunctionDef kLen = bind::function<&len>(
    "len",
    "len()\n--\n\nCreate an expression that returns the number of rows (length) in the current "
    "context, like COUNT(*) in SQL.\n\nWith a window it counts the rows of each group: "
    "len().over(partition_by=[col(\"category\")])");

}  // namespace vorla_rs
