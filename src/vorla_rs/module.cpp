#include "vorla_rs/module.hpp"

namespace vorla_rs {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "Describe tabular data pipelines and run them on the remote calculation engine.",
    // m_size 0 with our own cache: CPython then calls PyInit again on a
    // re-import and gets this same module back (-1 would give a copy).
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Owned for the life of the process; never released.
PyObject* cached_module = nullptr;

PyObject* create_module() {
  PyObject* m = PyModule_Create(&module_def);
  if (m == nullptr) return nullptr;
  if (PyModule_AddStringConstant(m, "__version__", kVersion) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}

}  // namespace

PyObject* module_init() {
  if (cached_module == nullptr) {
    cached_module = create_module();
    if (cached_module == nullptr) return nullptr;
  }
  return Py_NewRef(cached_module);
}

}  // namespace vorla_rs
