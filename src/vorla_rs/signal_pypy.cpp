// PyPy's road of signal handlers (signal_road.hpp): the build gives this
// file to PyPy's modules only. PyPy's PyErr_CheckSignals does nothing: its
// handlers run when Python code does (execute/run_handlers.py), at its own
// check points. A SIGINT that arrived is noted by a handler of ours chained
// before PyPy's, so that one is never left for a later check point.
#include "vorla_base/platform/interrupt_signal.hpp"
#include "vorla_rs/python_source.hpp"
#include "vorla_rs/signal_road.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::PyPy, "PyPy's road only");

bool road::run_signal_handlers() {
  static constinit FunctionFromSource run_handlers(python_sources::run_handlers, "run_handlers");
  static constinit FunctionFromSource after_signal(python_sources::run_handlers,
                                                   "run_handlers_after_signal");
  // Again each time: signal.signal puts PyPy's handler in place of ours.
  vorla_base::platform::watch_interrupt_signal();
  PyObject* run = nullptr;
  try {
    // The source runs on first use, a check point where a handler may raise.
    run = vorla_base::platform::take_interrupt_signal() ? after_signal.get() : run_handlers.get();
  } catch (const bind::PythonError& e) {
    e.restore();
    return false;
  }
  return bool(bind::Ref::steal(PyObject_CallNoArgs(run)));
}

}  // namespace vorla_rs
