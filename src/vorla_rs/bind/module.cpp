/*
 * Publishes values and functions as module attributes, listing each name in `__all__` only once
 * its attribute is set, so a failed set leaves no dangling entry.
 */
#include "vorla_rs/bind/module.hpp"

namespace vorla_rs::bind {

void Module::add(const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module_, "__all__"));
  if (!all) {
    // The failed lookup left an exception set, which must not leak into the calls below.
    PyErr_Clear();
    all = check(PyList_New(0));
    check(PyObject_SetAttrString(module_, "__all__", all.get()));
  }
  check(PyObject_SetAttrString(module_, name, value));
  Ref key = to_py(name);
  check(PyList_Append(all.get(), key.get()));
}

void Module::add(const FunctionDef& f) {
  // The temporary reference lasts until add returns; the module then holds its own.
  add(f.name, new_function(f, module_).get());
}

void refuse_subinterpreter(const char* module_name) {
  if (!vorla_in_main_interpreter()) {
    throw ImportError(std::string(module_name) +
                      " can only be imported in the main interpreter, not in a subinterpreter");
  }
}

Ref new_function(const FunctionDef& f, PyObject* self) {
  // Must come first: the function object keeps a pointer to the slot's def, not a copy, so the
  // slot must outlive it.
  prepare_callable(*f.slot, f.name, f.doc, f.name, f.entry, Borrow::None);
  Ref name = to_py(module_name());
  return check(PyCFunction_NewEx(&f.slot->def, self, name.get()));
}

}  // namespace vorla_rs::bind
