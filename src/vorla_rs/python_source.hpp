// Python source run inside the module, for the roads on which the
// interpreter's own code beats crossing into C object by object (PyPy).
#pragma once

#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// Runs `source` in fresh globals and gives what it binds to `name`, or null
// where the interpreter lacks a module or attribute that the source
// imports; any other error is thrown. The caller keeps the result in plain
// statics set under the interpreter lock rather than a guarded static:
// running the source may let another thread in, which would wait on the
// guard holding the lock.
inline bind::Ref function_from_source(const char* source, const char* name) {
  bind::Ref globals = bind::check(PyDict_New());
  bind::Ref ran = bind::Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
  if (!ran) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError) &&
        !PyErr_ExceptionMatches(PyExc_AttributeError)) {
      throw bind::PythonError();
    }
    PyErr_Clear();
    return {};
  }
  return bind::Ref::borrow(PyDict_GetItemString(globals.get(), name));  // borrowed from globals
}

}  // namespace vorla_rs
