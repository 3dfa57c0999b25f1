// Converters from Python arguments to C++ values, with the fixed texts.
//
//   std::string name = From<std::string>::convert(obj);
//   auto limit = From<std::uint32_t>::convert(obj);        // index protocol only
//   auto keys = From<std::vector<std::string>>::convert(obj);
//   auto flag = From<std::optional<bool>>::convert(obj);   // None -> nullopt
//
// A wrong kind throws TypeError "'{}' object cannot be converted to '{}'"
// (the object's type name, then the kind: str, bool, Sequence, tuple or our
// class name). `Args::get<T>` calls these and prefixes TypeErrors with
// "argument '{}': ". Add a kind by specialising `From<T>` with a static
// `T convert(PyObject*)`.
//
// Integers: only `int` and objects with `__index__` (never `__int__`); bool
// counts as an int. Out of range: "int too big to convert" for 64-bit targets,
// "out of range integral type conversion attempted" for narrower ones, and
// "can't convert negative int to unsigned" for a negative value given to an
// unsigned target; the same texts on every interpreter.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorla_rs/bind/error.hpp"

namespace vorla_rs::bind {

// "'{type name of obj}' object cannot be converted to '{kind}'"
std::string cannot_convert(PyObject* obj, std::string_view kind);

template <class T>
struct From;

// The object itself, borrowed (no conversion).
template <>
struct From<PyObject*> {
  static PyObject* convert(PyObject* o) noexcept { return o; }
};

// UTF-8 text of a str (a subclass counts). The view lives as long as the object.
template <>
struct From<std::string_view> {
  static std::string_view convert(PyObject* o);
};
template <>
struct From<std::string> {
  static std::string convert(PyObject* o) {
    return std::string(From<std::string_view>::convert(o));
  }
};

// A Python bool or a numpy bool scalar; never an int.
template <>
struct From<bool> {
  static bool convert(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    return convert_other(o);
  }
  static bool convert_other(PyObject* o);
};

// The integer value of an int or of an object with __index__.
long long index_value(PyObject* o, int& overflow);
unsigned long long index_value_unsigned(PyObject* o, bool& too_big);  // only after overflow > 0
[[noreturn]] void integer_out_of_range(bool negative, bool unsigned_target, bool wide_target);

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct From<I> {
  static I convert(PyObject* o) {
    constexpr bool wide = sizeof(I) == 8;
    int overflow = 0;
    long long v = index_value(o, overflow);
    if constexpr (std::is_unsigned_v<I>) {
      if (overflow < 0 || (overflow == 0 && v < 0)) integer_out_of_range(true, true, wide);
      if (overflow > 0) {
        bool too_big = false;
        unsigned long long u = index_value_unsigned(o, too_big);
        if (too_big || u > std::numeric_limits<I>::max()) integer_out_of_range(false, true, wide);
        return static_cast<I>(u);
      }
      if (static_cast<unsigned long long>(v) > std::numeric_limits<I>::max())
        integer_out_of_range(false, true, wide);
    } else {
      if (overflow != 0 || v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
        integer_out_of_range(overflow < 0 || v < 0, false, wide);
      }
    }
    return static_cast<I>(v);
  }
};

// Whatever the interpreter turns into a double (the interpreter's texts).
template <>
struct From<double> {
  static double convert(PyObject* o) {
    if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) throw PythonError();
    return d;
  }
};

// None (or an omitted argument whose default is None) gives nullopt.
template <class T>
struct From<std::optional<T>> {
  static std::optional<T> convert(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return From<T>::convert(o);
  }
};

// A list or tuple, or any collections.abc.Sequence; never a str.
bool is_sequence(PyObject* o);
[[noreturn]] void str_is_not_a_list();

// Calls f(item) for each item of a sequence argument (checked as above); the
// item is borrowed for the call.
template <class F>
void for_each_item(PyObject* seq, F&& f) {
  if (PyUnicode_Check(seq)) str_is_not_a_list();
  if (PyTuple_Check(seq)) {
    Py_ssize_t n = PyTuple_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < n; ++i) f(PyTuple_GET_ITEM(seq, i));
    return;
  }
  if (PyList_Check(seq)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {  // f may change the list
      Ref item = Ref::borrow(PyList_GET_ITEM(seq, i));
      f(item.get());
    }
    return;
  }
  if (!is_sequence(seq)) throw TypeError(cannot_convert(seq, "Sequence"));
  Ref it = check(PyObject_GetIter(seq));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) f(item.get());
  if (PyErr_Occurred()) throw PythonError();
}

template <class T>
struct From<std::vector<T>> {
  static std::vector<T> convert(PyObject* o) {
    std::vector<T> out;
    if (PyList_Check(o) || PyTuple_Check(o)) out.reserve(static_cast<std::size_t>(Py_SIZE(o)));
    for_each_item(o, [&](PyObject* item) { out.push_back(From<T>::convert(item)); });
    return out;
  }
};

// The items of a tuple of exactly n elements (borrowed from the tuple).
PyObject* const* tuple_items(PyObject* o, Py_ssize_t n);

template <class A, class B>
struct From<std::pair<A, B>> {
  static std::pair<A, B> convert(PyObject* o) {
    PyObject* const* items = tuple_items(o, 2);
    A a = From<A>::convert(items[0]);
    return {std::move(a), From<B>::convert(items[1])};
  }
};

}  // namespace vorla_rs::bind
