// Adding names to a module, keeping `__all__` in the order of the adds.
//
//   bind::Module m(module_object);
//   m.add("__version__", to_py(kVersion).get());
//   m.add_class<PyNodeMetadata>();          // under its Python name
//   m.add(kResetRustLogFilter);             // a FunctionDef
//
// A module body is a table of steps, one line per name, so that a later
// class or function is one more line at its place:
//
//   const ModuleStep steps[] = {&add_class<PyNodeMetadata>, &add_function<kColFunction>};
#pragma once

#include "vorla_rs/bind/class.hpp"

namespace vorla_rs::bind {

class Module {
 public:
  explicit Module(PyObject* module) noexcept : module_(module) {}
  PyObject* get() const noexcept { return module_; }

  // Sets the attribute and appends the name to __all__ (made on the first add).
  void add(const char* name, PyObject* value);
  // A module function bound to this module.
  void add(const FunctionDef& f);
  template <class T>
  void add_class() {
    PyTypeObject* t = Class<T>::type();
    add(T::describe().name, reinterpret_cast<PyObject*>(t));
  }

 private:
  PyObject* module_;  // borrowed
};

// A function object for `f`, outside any module's attributes (an atexit hook,
// a callback); `self` is what the C function receives as its module.
Ref new_function(const FunctionDef& f, PyObject* self);

using ModuleStep = void (*)(Module&);

// Throws ImportError unless called in the main interpreter. A single-phase
// module is one object for the process: a subinterpreter that got it would
// clear its dict when it ends, under the main interpreter's feet. Call first
// in PyInit, before a cached module is handed out.
void refuse_subinterpreter(const char* module_name);

template <class T>
void add_class(Module& m) {
  m.add_class<T>();
}
template <const FunctionDef& F>
void add_function(Module& m) {
  m.add(F);
}

}  // namespace vorla_rs::bind
