// CPython's road of signal handlers (signal_road.hpp): the build gives
// this file to CPython's modules only.
#include "vorla_rs/bind/kit.hpp"
#include "vorla_rs/signal_road.hpp"

namespace vorla_rs {

static_assert(road::kInterpreter == road::Interpreter::CPython, "CPython's road only");

bool road::run_signal_handlers() {
  return PyErr_CheckSignals() == 0;
}

}  // namespace vorla_rs
