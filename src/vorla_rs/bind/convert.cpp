/*
 * Converts borrowed Python objects to C++ values and reports a wrong kind or range by throwing.
 * Integers take up to two passes: the template in the header asks `index_value` for a signed
 * 64-bit value, and an unsigned target reads it again through `index_value_unsigned` only when
 * that overflowed upwards. Range failures then meet in `integer_out_of_range`, which picks the
 * text.
 */
#include "vorla_rs/bind/convert.hpp"

namespace vorla_rs::bind {

std::string cannot_convert(PyObject* obj, std::string_view kind) {
  std::string m = "'";
  m += type_name(obj);
  m += "' object cannot be converted to '";
  m += kind;
  m += "'";
  return m;
}

std::string_view From<std::string_view>::convert(PyObject* o) {
  if (!PyUnicode_Check(o)) throw TypeError(cannot_convert(o, "str"));
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(o, &n);
  if (u == nullptr) throw PythonError();  // lone surrogates
  return {u, static_cast<std::size_t>(n)};
}

namespace {

// Gives an empty string when the attribute is missing, is not a str or has no UTF-8 form. The
// error is cleared, so the caller can simply compare.
std::string attr_text(PyObject* o, const char* name) {
  Ref v = Ref::steal(PyObject_GetAttrString(o, name));
  Py_ssize_t n = 0;
  const char* u = v && PyUnicode_Check(v.get()) ? PyUnicode_AsUTF8AndSize(v.get(), &n) : nullptr;
  if (u == nullptr) {
    PyErr_Clear();
    return {};
  }
  // The bytes belong to `v`, so they are copied into the result before `v` lets go of the str.
  return {u, static_cast<std::size_t>(n)};
}

}  // namespace

bool From<bool>::convert_other(PyObject* o) {
  // numpy's bool scalar is not a bool subclass; recognise it by its type's
  // module and name so that numpy need not be imported.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  if (attr_text(type, "__module__") == "numpy") {
    std::string name = attr_text(type, "__name__");
    if (name == "bool_" || name == "bool") {
      int r = PyObject_IsTrue(o);
      if (r < 0) throw PythonError();
      return r != 0;
    }
  }
  throw TypeError(cannot_convert(o, "bool"));
}

long long index_value(PyObject* o, int& overflow) {
  long long v;
  if (PyLong_Check(o)) {
    v = PyLong_AsLongLongAndOverflow(o, &overflow);
  } else {
    // The index protocol only: a float or an object with just __int__ fails
    // with the interpreter's TypeError.
    Ref index = check(PyNumber_Index(o));
    v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  }
  // -1 is also a legitimate value, and what the call returns on overflow: 2**63 gives v = -1 with
  // overflow = 1 and no exception. Only -1 without overflow and with an exception pending is a
  // failure.
  if (v == -1 && overflow == 0 && PyErr_Occurred()) throw PythonError();
  return v;
}

// Covers 2**63 to 2**64 - 1, which fit only unsigned; 2**64 sets `too_big`.
unsigned long long index_value_unsigned(PyObject* o, bool& too_big) {
  Ref index = PyLong_Check(o) ? Ref::borrow(o) : check(PyNumber_Index(o));
  unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    too_big = true;
  }
  return u;
}

void integer_out_of_range(bool negative, bool unsigned_target, bool wide_target) {
  // Tested before the width, so -2**70 for a 64-bit unsigned target is reported as negative, not
  // as too big.
  if (negative && unsigned_target) throw OverflowError("can't convert negative int to unsigned");
  if (wide_target) throw OverflowError("int too big to convert");
  throw OverflowError("out of range integral type conversion attempted");
}

bool is_sequence(PyObject* o) {
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  // Looked up once and kept. A failed import throws before the assignment, so the next call tries
  // again.
  static Forever abc_sequence;
  if (!abc_sequence) {
    Ref abc = check(PyImport_ImportModule("collections.abc"));
    abc_sequence = Forever(check(PyObject_GetAttrString(abc.get(), "Sequence")));
  }
  int r = PyObject_IsInstance(o, abc_sequence.get());
  if (r < 0) throw PythonError();
  return r != 0;
}

void str_is_not_a_list() {
  throw TypeError("Can't convert 'str' to a list");
}

PyObject* const* tuple_items(PyObject* o, Py_ssize_t n) {
  if (!PyTuple_Check(o)) throw TypeError(cannot_convert(o, "tuple"));
  Py_ssize_t got = PyTuple_GET_SIZE(o);
  if (got != n) {
    throw ValueError("expected tuple of length " + std::to_string(n) +
                     ", but got tuple of length " + std::to_string(got));
  }
  // Points into the tuple's own storage, so the caller must keep the tuple alive while reading the
  // items.
  return &PyTuple_GET_ITEM(o, 0);
}

}  // namespace vorla_rs::bind
