// Start-up shared by the test-only modules: a plain module definition and a
// PyInit body that builds the module and lets the probe add its names.
#pragma once

#include "vorla_rs/bind/kit.hpp"

namespace vorla_probe {

// A single-phase definition without module state; `size` -1 gives a fresh
// copy on every import, 0 lets a cached module be handed back.
inline PyModuleDef module_def(const char* name, const char* doc, Py_ssize_t size = -1) {
  return {PyModuleDef_HEAD_INIT, name, doc, size, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The body of PyInit: names the module for the binding kit, creates it and
// runs `add(module)`. Returns a new reference, or nullptr with an exception set.
template <class Add>
PyObject* start(PyModuleDef& def, Add&& add) {
  using namespace vorla_rs::bind;
  set_module_name(def.m_name);
  return guard(
      [&]() -> PyObject* {
        Ref m = check(PyModule_Create(&def));
        Module mod(m.get());
        add(mod);
        return m.release();
      },
      static_cast<PyObject*>(nullptr));
}

}  // namespace vorla_probe
