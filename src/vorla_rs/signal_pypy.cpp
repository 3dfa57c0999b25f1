// PyPy's road of signal handlers (signal_road.hpp): the build gives this
// file to PyPy's modules only. PyPy's PyErr_CheckSignals does nothing: its
// handlers run when Python code does (execute/run_handlers.py).
#include "vorla_rs/signal_road.hpp"
#include "vorla_rs/python_source.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");

bool road::run_signal_handlers() {
  static constinit FunctionFromSource run_handlers(python_sources::run_handlers, "run_handlers");
  return bool(bind::Ref::steal(PyObject_CallNoArgs(run_handlers.get())));
}

}  // namespace vorla_rs
