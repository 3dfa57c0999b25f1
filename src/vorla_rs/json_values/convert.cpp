#include "vorla_rs/json_values/convert.hpp"

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorla_rs/json_values/convert_road.hpp"
#include "vorla_rs/json_values/document_to_python.hpp"

namespace vorla_rs {
namespace {

namespace json = vorla_client::json;
using bind::Ref;
using json_values::too_deep;
using json_values::unsigned_to_python;

// `datetime.datetime` and `datetime.date`, from the interpreter's datetime
// C interface on first use and kept for the process in statics (a module
// attribute would be lost in PyPy's re-import copies). A racing first use
// (the import may release the lock) stores the same classes.
struct DateClasses {
  PyObject* datetime;
  PyObject* date;
};

DateClasses date_classes() {
  static bind::Forever datetime_class;
  static bind::Forever date_class;
  if (!date_class) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw bind::PythonError();
    Ref dt = Ref::borrow(reinterpret_cast<PyObject*>(PyDateTimeAPI->DateTimeType));
    Ref d = Ref::borrow(reinterpret_cast<PyObject*>(PyDateTimeAPI->DateType));
    if (!date_class) {
      datetime_class = bind::Forever(std::move(dt));
      date_class = bind::Forever(std::move(d));
    }
  }
  return {datetime_class.get(), date_class.get()};
}

void append_digits(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

// The texts the built-in methods give, made here for the exact built-in
// classes, where no override can exist: strftime("%Y-%m-%d") of a date with
// a four-digit year (the C library writes shorter years differently per
// platform) and isoformat() of a datetime without a time zone. Anything
// else (nullopt) calls the method.
std::optional<std::string> builtin_date_text(PyObject* obj, const DateClasses& classes) {
  const bool is_date = Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(classes.date);
  if (!is_date && Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(classes.datetime))
    return std::nullopt;
  const int year = PyDateTime_GET_YEAR(obj);
  if (is_date && year < 1000) return std::nullopt;
  if (!is_date && road::has_time_zone(obj)) return std::nullopt;
  std::string out;
  append_digits(out, year, 4);
  out += '-';
  append_digits(out, PyDateTime_GET_MONTH(obj), 2);
  out += '-';
  append_digits(out, PyDateTime_GET_DAY(obj), 2);
  if (is_date) return out;
  out += 'T';
  append_digits(out, PyDateTime_DATE_GET_HOUR(obj), 2);
  out += ':';
  append_digits(out, PyDateTime_DATE_GET_MINUTE(obj), 2);
  out += ':';
  append_digits(out, PyDateTime_DATE_GET_SECOND(obj), 2);
  if (const int us = PyDateTime_DATE_GET_MICROSECOND(obj)) {
    out += '.';
    append_digits(out, us, 6);
  }
  return out;
}

bool is_instance(PyObject* obj, PyObject* cls) {
  int r = PyObject_IsInstance(obj, cls);
  if (r < 0) throw bind::PythonError();
  return r != 0;
}

// The str returned by obj.name(*args), taken as text (the kit's TypeError
// when it is not a str).
template <class... A>
json::Value call_for_text(PyObject* obj, const char* name, A*... args) {
  Ref method = bind::check(PyObject_GetAttrString(obj, name));
  Ref result = bind::check(PyObject_CallFunctionObjArgs(method.get(), args..., nullptr));
  return json::Value(std::string(bind::From<std::string_view>::convert(result.get())));
}

json::Value from_int(PyObject* obj) {
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) throw bind::PythonError();  // the interpreter's OverflowError
  return json::Value(static_cast<std::int64_t>(v));
}

json::Value from_float(double d) {
  if (!std::isfinite(d)) throw bind::ValueError("Invalid float value for JSON");
  return json::Value(d);
}

json::Value from_str(PyObject* obj) {
  return json::Value(std::string(bind::From<std::string_view>::convert(obj)));
}

json::Value convert(PyObject* obj, std::size_t depth);

// Elements by position from the list's own storage, the length read again
// for each one: converting an element may run code that changes the list.
json::Value from_list(PyObject* list, std::size_t depth) {
  json::Array out;
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    out.push_back(convert(item.get(), depth));
  }
  return json::Value(std::move(out));
}

// Members in the dict's own order, each handed to `add(name, value)`. Keys
// and values are held while code that a conversion runs could change the
// dict; a change of size stops the walk as Python's own iteration does.
template <class Add>
void for_each_member(PyObject* dict, std::size_t depth, Add add) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t pos = 0;
  PyObject* key_ptr = nullptr;
  PyObject* value_ptr = nullptr;
  while (PyDict_Next(dict, &pos, &key_ptr, &value_ptr)) {
    Ref key = Ref::borrow(key_ptr);
    Ref value = Ref::borrow(value_ptr);
    std::string name(bind::From<std::string_view>::convert(key.get()));
    json::Value converted = convert(value.get(), depth);
    if (PyDict_Size(dict) != size)
      throw bind::RuntimeError("dictionary changed size during iteration");
    add(std::move(name), std::move(converted));
  }
}

json::Value from_dict(PyObject* dict, std::size_t depth) {
  json::Object out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  // Python keys are unique, and the object's name index keeps each
  // insertion constant-time, so a large dict stays linear.
  for_each_member(dict, depth, [&](std::string&& name, json::Value&& value) {
    out.emplace(std::move(name), std::move(value));
  });
  return json::Value(std::move(out));
}

json::Value convert_container(PyObject* obj, std::size_t depth, bool is_list) {
  if (depth >= kMaxJsonDepth) too_deep();
  return is_list ? from_list(obj, depth + 1) : from_dict(obj, depth + 1);
}

// The ordered instance tests, for objects whose type is not exactly one of
// the built-in types handled before.
json::Value convert_other(PyObject* obj, std::size_t depth) {
  const DateClasses classes = date_classes();
  if (std::optional<std::string> text = builtin_date_text(obj, classes))
    return json::Value(std::move(*text));
  if (is_instance(obj, classes.datetime)) return call_for_text(obj, "isoformat");
  if (is_instance(obj, classes.date)) {
    static bind::Forever day_format(bind::to_py("%Y-%m-%d"));
    return call_for_text(obj, "strftime", day_format.get());
  }
  if (PyLong_Check(obj)) return from_int(obj);
  if (PyFloat_Check(obj)) return from_float(PyFloat_AS_DOUBLE(obj));
  if (PyUnicode_Check(obj)) return from_str(obj);
  if (PyList_Check(obj)) return convert_container(obj, depth, true);
  if (PyDict_Check(obj)) return convert_container(obj, depth, false);
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref name = bind::check(PyObject_GetAttrString(type, "__name__"));
  throw bind::TypeError("Cannot convert Python type '" +
                        std::string(bind::From<std::string_view>::convert(name.get())) +
                        "' to JSON");
}

// `depth` counts the containers around `obj`.
json::Value convert(PyObject* obj, std::size_t depth) {
  // The exact built-in types first: none of them is a date, so testing them
  // before the ordered instance tests changes no result.
  if (obj == Py_None) return json::Value(nullptr);
  if (obj == Py_True) return json::Value(true);
  if (obj == Py_False) return json::Value(false);
  if (PyUnicode_CheckExact(obj)) return from_str(obj);
  if (PyLong_CheckExact(obj)) return from_int(obj);
  if (PyFloat_CheckExact(obj)) return from_float(PyFloat_AS_DOUBLE(obj));
  if (PyDict_CheckExact(obj)) return convert_container(obj, depth, false);
  if (PyList_CheckExact(obj)) return convert_container(obj, depth, true);
  return convert_other(obj, depth);
}

Ref to_python(const json::Value& value, std::size_t depth);

Ref container_to_python(const json::Value& value, std::size_t depth) {
  if (depth >= kMaxJsonDepth) too_deep();
  if (value.is_array()) {
    // Every element is made before the list, which is then filled at once:
    // a list is never released with empty slots.
    const json::Array& items = value.as_array();
    std::vector<Ref> made;
    made.reserve(items.size());
    for (const json::Value& item : items) made.push_back(to_python(item, depth + 1));
    Ref list = bind::check(PyList_New(static_cast<Py_ssize_t>(made.size())));
    for (std::size_t i = 0; i < made.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made[i].release());
    return list;
  }
  Ref dict = bind::check(PyDict_New());
  for (const json::Member& m : value.as_object()) {
    Ref key = bind::to_py(m.name);
    Ref item = to_python(m.value, depth + 1);
    bind::check(PyDict_SetItem(dict.get(), key.get(), item.get()));
  }
  return dict;
}

Ref to_python(const json::Value& value, std::size_t depth) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return bind::none();
    case json::Value::Kind::Bool:
      return bind::to_py(value.as_bool());
    case json::Value::Kind::Unsigned:
      return unsigned_to_python(value.as_unsigned());
    case json::Value::Kind::Negative:
      return bind::to_py(static_cast<long long>(value.as_negative()));
    case json::Value::Kind::Double:
      return bind::to_py(value.as_double());
    case json::Value::Kind::String:
      return bind::to_py(value.as_string());
    case json::Value::Kind::Array:
    case json::Value::Kind::Object:
      return container_to_python(value, depth);
  }
  throw bind::Panic("unknown JSON value kind");
}

}  // namespace

json::Value python_to_json_value(PyObject* obj) {
  return convert(obj, 0);
}

std::vector<json::Member> python_dict_members(PyObject* dict) {
  if (std::optional<std::vector<json::Member>> members = road::dict_members(dict))
    return std::move(*members);
  std::vector<json::Member> out;
  out.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  for_each_member(dict, 1, [&](std::string&& name, json::Value&& value) {
    out.emplace_back(std::move(name), std::move(value));
  });
  return out;
}

Ref json_value_to_python(const json::Value& value) {
  return to_python(value, 0);
}

Ref json_value_to_python(json::ValueRef value) {
  return road::document_to_python(value);
}

}  // namespace vorla_rs
