// What PyPy 3.9's cpyext lacks of the public C API we use. Each shim is the
// plain definition from newer CPython headers, compiled only where missing:
// PyPy names its C API functions through macros, so a missing macro means a
// missing function there; newer PyPy (3.11) has them all.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(PYPY_VERSION) || PY_VERSION_HEX < 0x030A0000
#ifndef Py_NewRef
static inline PyObject* vorla_new_ref(PyObject* o) {
  Py_INCREF(o);
  return o;
}
static inline PyObject* vorla_xnew_ref(PyObject* o) {
  Py_XINCREF(o);
  return o;
}
#define Py_NewRef(o) vorla_new_ref((PyObject*)(o))
#define Py_XNewRef(o) vorla_xnew_ref((PyObject*)(o))
#endif
#endif

#if (defined(PYPY_VERSION) && !defined(PyModule_AddObjectRef)) || \
    (!defined(PYPY_VERSION) && PY_VERSION_HEX < 0x030A0000)
static inline int vorla_module_add_object_ref(PyObject* mod, const char* name, PyObject* value) {
  if (value == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(
          PyExc_SystemError,
          "PyModule_AddObjectRef() must be called with an exception raised if value is NULL");
    }
    return -1;
  }
  Py_INCREF(value);
  if (PyModule_AddObject(mod, name, value) < 0) {
    Py_DECREF(value);
    return -1;
  }
  return 0;
}
#define PyModule_AddObjectRef vorla_module_add_object_ref
#endif

// Native threads may take the interpreter lock (PyGILState_Ensure) only once
// the lock exists: CPython makes it at start-up, PyPy only when a first
// thread starts, unless asked.
static inline void vorla_prepare_native_threads(void) {
#if defined(PYPY_VERSION)
  PyEval_InitThreads();
#endif
}

// Whether the calling thread runs in the main interpreter. PyPy has no
// subinterpreters (nor PyInterpreterState_Main).
static inline int vorla_in_main_interpreter(void) {
#if defined(PYPY_VERSION)
  return 1;
#else
  return PyInterpreterState_Get() == PyInterpreterState_Main();
#endif
}
