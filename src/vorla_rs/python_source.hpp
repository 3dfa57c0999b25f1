// Python source run inside the module, for the roads on which the
// interpreter's own code beats crossing into C object by object (PyPy).
#pragma once

#include "vorla_rs/bind/kit.hpp"

namespace vorla_rs {

// What a piece of source binds to one name, made on first use and kept for
// the process. Declare it `static constinit`: no guard is then taken, and
// a guard would be held while the source runs, which may let in another
// thread that then waits on the guard holding the interpreter lock. Its
// state is only touched under the lock.
class FunctionFromSource {
 public:
  constexpr FunctionFromSource(const char* source, const char* name) noexcept
      : source_(source), name_(name) {}

  // The function, or null where the interpreter lacks a module or
  // attribute that the source imports; any other error is thrown.
  PyObject* get() {
    if (made_ || missing_) return made_.get();
    bind::Ref globals = bind::check(PyDict_New());
    bind::Ref ran =
        bind::Ref::steal(PyRun_String(source_, Py_file_input, globals.get(), globals.get()));
    if (!ran) {
      if (!PyErr_ExceptionMatches(PyExc_ImportError) &&
          !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw bind::PythonError();
      }
      PyErr_Clear();
      missing_ = true;
      return nullptr;
    }
    // A racing first use, let in while the source ran, may have set it.
    if (!made_) made_ = bind::Forever(bind::Ref::borrow(PyDict_GetItemString(globals.get(), name_)));
    return made_.get();
  }

 private:
  const char* source_;
  const char* name_;
  bind::Forever made_;
  bool missing_ = false;
};

}  // namespace vorla_rs
