// Python source run inside the module, for the roads on which the
// interpreter's own code beats crossing into C object by object (PyPy).
// The source is a .py file embedded by the build (embedded_python.hpp).
#pragma once

#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/embedded_python.hpp"

namespace vorla_rs {

// What a piece of source binds to one name, made on first use and kept for
// the process. Declare it `static constinit`: no guard is then taken, and
// a guard would be held while the source runs, which may let in another
// thread that then waits on the guard holding the interpreter lock. Its
// state is only touched under the lock.
class FunctionFromSource {
 public:
  constexpr FunctionFromSource(const PythonSource& source, const char* name) noexcept
      : source_(&source), name_(name) {}

  // The function, or null where the interpreter lacks a module or
  // attribute that the source imports; any other error is thrown. A
  // traceback through the source names its file.
  PyObject* get() {
    if (made_ || missing_) return made_.get();
    bind::Ref code = bind::check(Py_CompileString(source_->text, source_->path, Py_file_input));
    bind::Ref globals = bind::check(PyDict_New());
    // As PyRun_String does: without them, code run with no Python frame
    // below it would see almost no built-in names.
    bind::check(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    bind::Ref ran = bind::Ref::steal(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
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
  const PythonSource* source_;
  const char* name_;
  bind::Forever made_;
  bool missing_ = false;
};

}  // namespace vorla_rs
